// Stacks of (data, size) items on a list: each push appends one list element whose value is
// the item record; the records chain downwards, so a pop only moves the top.
#include "ks/stack.h"

namespace {

struct stack_item {
  list_elem_t *below;  // the list element of the item below, NULL at the bottom
  size_t size;
  void *data;
};

}  // namespace

stack_hdl_t *stack_create(stg_area_t area, size_t item_size) {
  auto stack = static_cast<stack_hdl_t *>(stg_alloc(area, sizeof(stack_hdl_t)));
  if (stack == nullptr) return nullptr;
  stack->area = area;
  stack->list = list_create(area, 0);
  stack->top = nullptr;
  stack->item_size = item_size;
  return stack;
}

int stack_push(stack_hdl_t *stack, void *data) {
  return stack_varlen_push(stack, data, stack->item_size);
}

int stack_varlen_push(stack_hdl_t *stack, void *data, size_t size) {
  auto item = static_cast<stack_item *>(stg_alloc(stack->area, sizeof(stack_item)));
  if (item == nullptr) return 1;
  item->below = stack->top;
  item->size = size;
  item->data = data;
  stack->top = list_append(stack->list, item);
  return 0;
}

int stack_pop(stack_hdl_t *stack, void **data, size_t *size) {
  if (stack->top == nullptr) {
    *data = nullptr;
    *size = 0;
    return 1;
  }
  auto item = static_cast<stack_item *>(list_get_data(stack->list, stack->top));
  *data = item->data;
  *size = item->size;
  stack->top = item->below;
  if (stack->area == STG_AREA_HEAP) stg_free(item);
  return 0;
}

size_t stack_depth(stack_hdl_t *stack) { return list_length(stack->list); }

void stack_destroy(stack_hdl_t **stack) {
  stack_hdl_t *s = *stack;
  if (s == nullptr) return;
  if (s->area == STG_AREA_HEAP) {
    // Items still on a heap stack are released with it, or they would be lost.
    for (list_elem_t *e = s->top; e != nullptr;) {
      auto item = static_cast<stack_item *>(list_get_data(s->list, e));
      e = item->below;
      stg_free(item);
    }
  }
  list_destroy(s->list);
  if (s->area == STG_AREA_HEAP) stg_free(s);
  *stack = nullptr;
}
