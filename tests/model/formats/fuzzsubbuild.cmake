# Configures and builds the libFuzzer targets in a clang tree of its own, for
# main builds made with another compiler. Run with cmake -P, given
# SOURCE_DIR, BINARY_DIR and CLANGXX.
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR}
        -DCMAKE_CXX_COMPILER=${CLANGXX}
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCORVALEN_FUZZ=ON
        -DCORVALEN_SANITIZE=ON
        -DCORVALEN_BUILD_BENCH=OFF
        "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link"
    RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "configuring the fuzz build failed")
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
# The build machines are shared: four jobs at most.
if(cores GREATER 4)
    set(cores 4)
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target corvalen_fuzzers --parallel ${cores}
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "building the fuzz target failed")
endif()
