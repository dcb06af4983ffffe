// Checks that a sanitizer build is instrumented with ASan, UBSan and LSan: the
// runtime entry points of each must be linked in. Plain builds pass trivially.
#include <cstdio>

#if defined(KORVO_SANITIZED)
extern "C" {
void __asan_poison_memory_region(void const volatile*, unsigned long) __attribute__((weak));
void __ubsan_handle_add_overflow() __attribute__((weak));
int __lsan_do_recoverable_leak_check() __attribute__((weak));
}
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#error "sanitizer build without -fsanitize=address"
#endif
#endif
#endif

int main() {
#if defined(KORVO_SANITIZED)
  const bool asan = &__asan_poison_memory_region != nullptr;
  const bool ubsan = &__ubsan_handle_add_overflow != nullptr;
  const bool lsan = &__lsan_do_recoverable_leak_check != nullptr;
  if (!asan || !ubsan || !lsan) {
    std::fprintf(stderr, "sanitizer build not instrumented: asan=%d ubsan=%d lsan=%d\n", asan,
                 ubsan, lsan);
    return 1;
  }
  std::puts("sanitizers linked: asan ubsan lsan");
#else
  std::puts("plain build");
#endif
  return 0;
}
