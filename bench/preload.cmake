add_executable(preload ${CMAKE_CURRENT_LIST_DIR}/preload.cpp)
target_link_libraries(preload PRIVATE cal_options)

add_executable(fixed_server ${CMAKE_CURRENT_LIST_DIR}/fixed_server.cpp)
target_link_libraries(fixed_server PRIVATE cal_options cal_http)
