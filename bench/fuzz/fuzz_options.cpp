// The address sanitizer's defaults for every fuzz target.  A target compiles the modules it
// exercises into itself for coverage while it also links the libraries that hold them, so each
// of their globals exists twice by design; only two definitions of one name with different
// sizes are a fault.
// Exported, so that it takes the place of the run-time's own default.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "detect_odr_violation=1";
}
