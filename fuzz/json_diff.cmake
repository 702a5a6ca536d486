# The JSON reader checked against an independent parser (header-only, from the system's packages).
if(CAL_FUZZ)
  find_package(nlohmann_json 3.11 REQUIRED)
endif()
cal_fuzzer(json_diff_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_diff_fuzz.cpp
           LIBS cal_json nlohmann_json::nlohmann_json
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/json_diff)
