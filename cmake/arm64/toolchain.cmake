# Cross build for 64-bit ARM Linux (arm64) with Debian's cross compiler. The libraries are
# Debian's arm64 packages, installed beside the machine's own (multiarch: their files live under
# /usr/lib/aarch64-linux-gnu, their headers are the shared ones of /usr/include). qemu's user
# mode runs the programs for the tests (CMAKE_CROSSCOMPILING_EMULATOR); it finds their loader and
# libraries at the same multiarch places as an arm64 machine would.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static CACHE FILEPATH
    "Runs the arm64 programs of the tests")
