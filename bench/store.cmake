# Period queries and memory per event of the event store.
if(TARGET cal_calendar)
  add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
  target_link_libraries(store_bench PRIVATE cal_options cal_calendar benchmark::benchmark)
endif()
