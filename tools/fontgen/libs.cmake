target_link_libraries(tool_fontgen PRIVATE PNG::PNG)
