# Runs tidewell-url on a few lines and compares its output with the expected JSON lines.
# Called by CTest with -DTOOL=<path to tidewell-url>.
set(input "${CMAKE_CURRENT_BINARY_DIR}/tidewell_url_tool_input.txt")

function(expect_output args lines expected)
  file(WRITE ${input} "${lines}")
  execute_process(COMMAND ${TOOL} ${args} INPUT_FILE ${input}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tidewell-url ${args} exited with ${rc}")
  endif()
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "tidewell-url ${args}\n--- got:\n${out}--- expected:\n${expected}")
  endif()
endfunction()

expect_output("--base;https://app.example/a/b"
  "../manager?x=1#top\nhttp://[::1]:80/\n"
  "{\"href\":\"https://app.example/manager?x=1#top\",\"protocol\":\"https:\",\"username\":\"\",\"password\":\"\",\"host\":\"app.example\",\"hostname\":\"app.example\",\"port\":\"\",\"pathname\":\"/manager\",\"search\":\"?x=1\",\"hash\":\"#top\",\"origin\":\"https://app.example\"}\n{\"href\":\"http://[::1]/\",\"protocol\":\"http:\",\"username\":\"\",\"password\":\"\",\"host\":\"[::1]\",\"hostname\":\"[::1]\",\"port\":\"\",\"pathname\":\"/\",\"search\":\"\",\"hash\":\"\",\"origin\":\"http://[::1]\"}\n")

expect_output("" "http://\nmailto:a@b\n"
  "{\"failure\":true}\n{\"href\":\"mailto:a@b\",\"protocol\":\"mailto:\",\"username\":\"\",\"password\":\"\",\"host\":\"\",\"hostname\":\"\",\"port\":\"\",\"pathname\":\"a@b\",\"search\":\"\",\"hash\":\"\",\"origin\":\"null\"}\n")

expect_output("--form" "a=1&b+c=%41&a\n"
  "{\"pairs\":[[\"a\",\"1\"],[\"b c\",\"A\"],[\"a\",\"\"]],\"serialized\":\"a=1&b+c=A&a=\"}\n")
