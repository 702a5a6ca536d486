# What each request shape costs the real service in resident memory, and what an idle connection
# keeps after it; run by scripts/bench, or alone on a built binary.
add_executable(request_memory ${CMAKE_CURRENT_LIST_DIR}/request_memory.cpp)
target_link_libraries(request_memory PRIVATE cal_options)
