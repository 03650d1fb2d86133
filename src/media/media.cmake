# The Blender scripts and the add-on are compiled into pvq_media as byte arrays (no escaping of
# the Python text can go wrong that way).
set(PVQ_BLENDER_SCRIPTS
  blender_asset_helper.py:blender_import_script
  blender_blend_export_helper.py:blender_export_script
  blender_pvq_exporter.py:blender_addon_script)
set(_pvq_embed "// Generated from src/media/blender_scripts by src/media/media.cmake; edit those files.\n#include \"media/blender_scripts.hpp\"\n\nnamespace pvq::media {\n")
foreach(entry ${PVQ_BLENDER_SCRIPTS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 file)
  list(GET parts 1 fn)
  set(src ${CMAKE_SOURCE_DIR}/src/media/blender_scripts/${file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND _pvq_embed "\nstd::string_view ${fn}() {\n  static constexpr char data[] = {${bytes}};\n  return {data, ${size}};\n}\n")
endforeach()
string(APPEND _pvq_embed "\n}  // namespace pvq::media\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/blender_scripts.cpp CONTENT "${_pvq_embed}" @ONLY)
target_sources(pvq_media PRIVATE ${CMAKE_BINARY_DIR}/generated/blender_scripts.cpp)

# FFmpeg is Debian's, shipped as "resources/ffmpeg" beside pvq and pvq-invoke (a link here; the
# program looks in its resource directory first).
set(PVQ_SYSTEM_FFMPEG /usr/bin/ffmpeg CACHE FILEPATH "The FFmpeg linked as resources/ffmpeg")
if(EXISTS ${PVQ_SYSTEM_FFMPEG})
  foreach(dir ${CMAKE_BINARY_DIR}/src/shell/resources ${CMAKE_BINARY_DIR}/tests/resources)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PVQ_SYSTEM_FFMPEG} ${dir}/ffmpeg SYMBOLIC)
  endforeach()
endif()
