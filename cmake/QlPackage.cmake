# Installing the libraries as a Debian packager and a downstream build expect: versioned shared
# libraries (SONAME from the major version), the public headers under include/quillon, a CMake
# package (find_package(Quillon CONFIG COMPONENTS ...) gives Quillon::<library>) and one
# pkg-config file per library (quillon-<library>.pc).  Nothing of the host layer's own
# interface, the tests, the benchmarks or the fuzz targets is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QL_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/quillon)
set(QL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillon)
set(QL_PC_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The libraries that call each other in a cycle of the layer order.  A consumer that links one
# of them links the others of its group too, so nobody lists the group by hand.
# A group is written with commas, as one item of the list.
set(QL_CYCLE_GROUPS
    "kernsvc,stubrt,textcodec,basetypes,drvctl,idmapper,brokerclient"
    "objbase,wkspclient,buildrec,hostadmin")

# The Debian dependencies by the tree's names for them: imported target -> pkg-config module.
set(QL_PC_MODULE_ql::tirpc "libtirpc")
set(QL_PC_MODULE_ql::icu "icu-uc icu-i18n")
set(QL_PC_MODULE_ql::sqlite3 "sqlite3")

# Installs library `name` (its binary, its export entry and the public headers of its
# directory: include/<dir>, where <dir> is the library directory's name, or its parent's for a
# directory called "lib").  Called by ql_library.
function(ql_install_library name)
  install(TARGETS ${name} EXPORT QuillonTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${name}
          NAMELINK_COMPONENT ${name})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(dir STREQUAL "lib")
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    get_filename_component(dir ${parent} NAME)
  endif()
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/include/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/${dir} DESTINATION ${QL_INCLUDE_INSTALL_DIR}
            COMPONENT ${name} FILES_MATCHING PATTERN "*.h")
  endif()
endfunction()

# The pkg-config modules of the Debian dependencies of `target`, its whole-linked libraries'
# included, into `out`.
function(ql_pc_private_modules target out)
  set(modules)
  get_target_property(links ${target} QL_LINKS)
  get_target_property(wholes ${target} QL_WHOLE)
  foreach(whole IN LISTS wholes)
    if(whole)
      get_target_property(whole_links ${whole} QL_LINKS)
      list(APPEND links ${whole_links})
    endif()
  endforeach()
  foreach(link IN LISTS links)
    if(DEFINED QL_PC_MODULE_${link})
      string(REPLACE " " ";" mods "${QL_PC_MODULE_${link}}")
      list(APPEND modules ${mods})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES modules)
  set(${out} "${modules}" PARENT_SCOPE)
endfunction()

# The libraries of the tree that `target` links, directly or through others, into `out`.
function(ql_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(links ${current} QL_LINKS)
    foreach(link IN LISTS links)
      if(TARGET ${link} AND NOT link IN_LIST seen)
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND seen ${link})
          list(APPEND queue ${link})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The stub of library `name` (made once): an empty shared library with `name`'s soname, only
# linked against, never run, installed or exported.  Its target's name goes into `out`.
function(ql_soname_stub name out)
  set(stub ql_soname_stub_${name})
  if(NOT TARGET ${stub})
    set(src ${PROJECT_BINARY_DIR}/soname-stubs/stub.c)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "/* Only the soname of this library is used. */\ntypedef int ql_soname_stub;\n")
    endif()
    add_library(${stub} SHARED ${src})
    set_target_properties(${stub} PROPERTIES OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/soname-stubs
                          VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  set(${out} ${stub} PARENT_SCOPE)
endfunction()

# Run once every library is defined: ties each cycle group together, writes the pkg-config
# files, and installs the CMake package and the common header directory.
function(ql_finish_packages)
  get_property(libs GLOBAL PROPERTY QL_LIBRARIES)

  # Each library's group partners, among those built so far.
  foreach(lib IN LISTS libs)
    set(QL_PARTNERS_${lib})
    foreach(group IN LISTS QL_CYCLE_GROUPS)
      string(REPLACE "," ";" members "${group}")
      if(lib IN_LIST members)
        foreach(other IN LISTS members)
          if(NOT other STREQUAL lib AND other IN_LIST libs)
            list(APPEND QL_PARTNERS_${lib} ${other})
          endif()
        endforeach()
      endif()
    endforeach()
    # Only consumers outside the group get the partners: a member links what lies below it, and
    # the partners would otherwise tie two members of the group into a cycle of targets.
    if(QL_PARTNERS_${lib})
      set_target_properties(${lib} PROPERTIES QL_CYCLE_MEMBER ON)
      foreach(partner IN LISTS QL_PARTNERS_${lib})
        target_link_libraries(${lib} INTERFACE
                              "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:QL_CYCLE_MEMBER>>>:$<TARGET_NAME:${partner}>>")
      endforeach()
    endif()
  endforeach()

  # Each member records its partners as needed libraries (DT_NEEDED), so that whoever loads or
  # links one member gets the whole group, whatever the linker's --as-needed says.  A partner that
  # the member does not link already is named through a stub: an empty library with the
  # partner's soname, made first, so the group's members need not be linked in a cycle.
  foreach(lib IN LISTS libs)
    if(NOT QL_PARTNERS_${lib})
      continue()
    endif()
    ql_link_closure(${lib} linked)
    set(stubs)
    foreach(partner IN LISTS QL_PARTNERS_${lib})
      if(NOT partner IN_LIST linked)
        ql_soname_stub(${partner} stub)
        add_dependencies(${lib} ${stub})
        list(APPEND stubs "$<TARGET_LINKER_FILE:${stub}>")
      endif()
    endforeach()
    if(stubs)
      target_link_options(${lib} PRIVATE "LINKER:--push-state,--no-as-needed" ${stubs}
                          "LINKER:--pop-state")
    endif()
  endforeach()

  # pkg-config: relocatable through ${pcfiledir}, so that cmake --install --prefix works.
  file(RELATIVE_PATH pc_to_prefix "/prefix/${QL_PC_INSTALL_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  foreach(lib IN LISTS libs)
    set(requires)
    get_target_property(links ${lib} QL_LINKS)
    foreach(link IN LISTS links)
      if(link IN_LIST libs AND NOT link IN_LIST QL_PARTNERS_${lib})
        list(APPEND requires quillon-${link})
      endif()
    endforeach()
    ql_pc_private_modules(${lib} private)
    set(libs_flags "-l${lib}")
    foreach(partner IN LISTS QL_PARTNERS_${lib})
      string(APPEND libs_flags " -l${partner}")
    endforeach()
    list(JOIN requires " " requires_text)
    list(JOIN private " " private_text)
    set(pc ${PROJECT_BINARY_DIR}/pkgconfig/quillon-${lib}.pc)
    file(WRITE ${pc}
         "prefix=\${pcfiledir}/${pc_to_prefix}\n"
         "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
         "includedir=\${prefix}/${QL_INCLUDE_INSTALL_DIR}\n"
         "\n"
         "Name: quillon-${lib}\n"
         "Description: Quillon client library ${lib}\n"
         "Version: ${PROJECT_VERSION}\n"
         "Requires: ${requires_text}\n"
         "Requires.private: ${private_text}\n"
         "Libs: -L\${libdir} ${libs_flags}\n"
         "Cflags: -I\${includedir}\n")
    install(FILES ${pc} DESTINATION ${QL_PC_INSTALL_DIR} COMPONENT ${lib})
  endforeach()

  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ql DESTINATION ${QL_INCLUDE_INSTALL_DIR}
          FILES_MATCHING PATTERN "*.h")
  install(EXPORT QuillonTargets NAMESPACE Quillon:: DESTINATION ${QL_CMAKE_INSTALL_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuillonConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/QuillonConfig.cmake
                                INSTALL_DESTINATION ${QL_CMAKE_INSTALL_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuillonConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/QuillonConfig.cmake
                ${PROJECT_BINARY_DIR}/QuillonConfigVersion.cmake
          DESTINATION ${QL_CMAKE_INSTALL_DIR})
endfunction()
