# The Windows build's dependencies, read by the top-level CMakeLists.txt in place of the Linux
# packages' CMake files, which describe Linux libraries:
#   Asio        Debian's headers (header-only, the same for every system), linked under the
#               build tree so that no other Linux header comes into the include path
#   Abseil      built from Debian's source package, the version of the Linux build, with this
#               toolchain (scripts/windows-abseil, which `make windows` runs first)
#   GoogleTest  built here from Debian's source package with the build's own compiler (its
#               CMake file names the targets GTest::gtest and GTest::gtest_main)
set(cal_deps_include ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${cal_deps_include})
file(CREATE_LINK /usr/include/asio ${cal_deps_include}/asio SYMBOLIC)
file(CREATE_LINK /usr/include/asio.hpp ${cal_deps_include}/asio.hpp SYMBOLIC)

add_library(cal_windows_deps INTERFACE)
target_include_directories(cal_windows_deps SYSTEM INTERFACE ${cal_deps_include})
# Windows 10 and later: the socket and console calls the service makes.
target_compile_definitions(cal_windows_deps INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
                                                      NOMINMAX)
target_link_libraries(cal_windows_deps INTERFACE ws2_32 mswsock)

set(CAL_WINDOWS_ABSEIL ${PROJECT_SOURCE_DIR}/build/windows-abseil/install CACHE PATH
    "Where scripts/windows-abseil installed Abseil for Windows")
find_package(absl CONFIG PATHS ${CAL_WINDOWS_ABSEIL} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT absl_FOUND)
  message(FATAL_ERROR "No Abseil for Windows in ${CAL_WINDOWS_ABSEIL}: scripts/windows-abseil "
                      "builds it (make windows runs it before this)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
