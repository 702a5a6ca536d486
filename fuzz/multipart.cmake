cal_fuzzer(multipart_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/multipart_fuzz.cpp LIBS cal_url
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/multipart)
