# Writes the phone page as one C++ constant: cmake -DIN=page.html -DOUT=remote_page.cpp -P this file.
# The page must hold the bootstrap placeholder exactly once.
file(READ "${IN}" page)
string(REGEX MATCHALL "__PVQ_REMOTE_BOOTSTRAP__" hits "${page}")
list(LENGTH hits count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${IN}: the placeholder __PVQ_REMOTE_BOOTSTRAP__ occurs ${count} times, not once")
endif()
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
file(WRITE "${OUT}.tmp" "// Generated from the built phone page; do not edit.\n#include \"remote_control/remote_page.hpp\"\n\nnamespace pvq::remote_control {\n\nnamespace {\nconstexpr char kPage[] = {${bytes} '\\0'};\n}\n\nstd::string_view remote_page_html() { return {kPage, ${size}}; }\n\n}  // namespace pvq::remote_control\n")
file(RENAME "${OUT}.tmp" "${OUT}")
