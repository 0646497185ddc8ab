# Writes the HLSL texts of the presenter's shaders into one header of
# string constants: shader_<file name without .hlsl>.
#   cmake -DOUT=<header> -DSHADER_DIR=<folder> -P embed_shaders.cmake
file(GLOB shaders "${SHADER_DIR}/*.hlsl")
list(SORT shaders)
set(text "/* Generated from ${SHADER_DIR}: the presenter's HLSL texts. */\n")
foreach(path ${shaders})
  get_filename_component(name "${path}" NAME_WE)
  file(READ "${path}" body)
  string(APPEND text "static const char shader_${name}[] = R\"hlsl(${body})hlsl\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
