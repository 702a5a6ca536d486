cal_fuzzer(flag_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flag_fuzz.cpp LIBS cal_flag
           CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/flag)
