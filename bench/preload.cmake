add_executable(preload ${CMAKE_CURRENT_LIST_DIR}/preload.cpp)
target_link_libraries(preload PRIVATE cal_options)
