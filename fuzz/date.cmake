cal_fuzzer(date_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/date_fuzz.cpp
           LIBS cal_calendar cal_timefmt
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/date)
