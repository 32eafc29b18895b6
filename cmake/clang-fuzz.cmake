# Host build with clang, for the libFuzzer targets under ASan and UBSan.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(ZERUD_FUZZ ON CACHE BOOL "Build the libFuzzer targets" FORCE)
