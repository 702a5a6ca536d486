# The real service under hostile crowds of clients: many connections, partial heads, large
# multipart and JSON bodies, a memory limit; run by scripts/bench, or alone on a built binary.
add_executable(crowd ${CMAKE_CURRENT_LIST_DIR}/crowd.cpp)
target_link_libraries(crowd PRIVATE cal_options Threads::Threads)
