find_package(PNG REQUIRED)  # the glyph sheets are read and written with libpng
target_link_libraries(tool_fontgen PRIVATE PNG::PNG)
