cal_fuzzer(httpd_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/httpd_fuzz.cpp LIBS cal_httpd
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/httpd)
