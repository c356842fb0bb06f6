# Build options shared by every target.
option(PELMO_BUILD_TESTS "Build the tests" ON)
option(PELMO_BUILD_BENCH "Build the benchmarks" ON)
option(PELMO_WERROR "Treat warnings as errors" OFF)
option(PELMO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(PELMO_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")

add_compile_options(-Wall -Wextra)
# Our copies of inline library code (std::shared_ptr's, say) stay our own: a
# program that exports them would have WebKit's libraries call them in place
# of their own copies, which the sanitizers then misjudge.
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(PELMO_WERROR)
    add_compile_options(-Werror)
endif()

if(PELMO_SANITIZE)
    add_compile_options(-fsanitize=${PELMO_SANITIZE} -fno-omit-frame-pointer -g)
    if(PELMO_SANITIZE MATCHES "undefined")
        # No vptr check: WebKit's JavaScriptCore calls the shared_ptr helpers
        # that a sanitized program also defines, and the program's checked
        # copy then fails on JavaScriptCore's objects, whose types it cannot see.
        add_compile_options(-fno-sanitize-recover=all -fno-sanitize=vptr)
    endif()
    add_link_options(-fsanitize=${PELMO_SANITIZE})
endif()

if(PELMO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "PELMO_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Environment for every test: sanitizer reports fail the test; the leak
# checker ignores what GTK, fontconfig and friends keep for the process.
set(PELMO_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
    "PELMO_UNATTENDED=1")
