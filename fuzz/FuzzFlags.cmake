# Compiler flags of the fuzz build (-DTQ_FUZZ=ON), included by the top-level
# CMakeLists.txt before any target exists: every library is built from its
# own target in the project, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with the coverage that guides libFuzzer.
# fuzz/CMakeLists.txt adds the fuzz targets on top of those libraries.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TQ_FUZZ needs clang++: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
endif()
set(TQ_FUZZ_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${TQ_FUZZ_SAN_FLAGS} -fsanitize=fuzzer-no-link)
add_link_options(-fsanitize=address,undefined)
