cal_fuzzer(url_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/url_fuzz.cpp LIBS cal_url cal_query_oracle
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/url)
