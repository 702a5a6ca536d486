# The HTTP engine's per-request codecs: head parsing, request filling, answer serialisation and
# chunked decoding.
if(TARGET cal_httpd)
  add_executable(httpd_bench ${CMAKE_CURRENT_LIST_DIR}/httpd_bench.cpp)
  target_link_libraries(httpd_bench PRIVATE cal_options cal_httpd benchmark::benchmark)
endif()
