# Turns the icon font's name-to-codepoint map (the SCSS map that Debian's fonts-material-design-icons-iconfont
# ships) into a C++ table, one `{"name", 0xcode},` line per icon. Run at build time:
#   cmake -DINPUT=<_variables.scss> -DOUTPUT=<file.inc> -P material_icon_codepoints.cmake
file(STRINGS "${INPUT}" lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?[ \t]*$")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+).*$" "{\"\\1\", 0x\\2}," entry "${line}")
  list(APPEND entries "${entry}")
endforeach()
# Sorted by name (the program looks names up by halving): `{"a",` sorts before `{"a_b",` as "a" before "a_b".
list(SORT entries)
list(LENGTH entries count)
set(table "// Made at build time from ${INPUT}; do not edit.\n")
foreach(entry IN LISTS entries)
  string(APPEND table "${entry}\n")
endforeach()
if(count LESS 1000)
  message(FATAL_ERROR "${INPUT} holds ${count} icon names; expected the whole Material icon set")
endif()
# Written only when it changes, so that an unchanged map rebuilds nothing.
set(staging "${OUTPUT}.new")
file(WRITE "${staging}" "${table}")
file(COPY_FILE "${staging}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${staging}")
