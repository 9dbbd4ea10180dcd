# The FPU instructions change the host rounding direction at run time.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/cpu/cop.cpp PROPERTIES COMPILE_OPTIONS -frounding-math)
