cal_fuzzer(json_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_fuzz.cpp LIBS cal_json
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/json)
