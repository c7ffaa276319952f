# One set of warnings and sanitizer switches for every target of ours.
add_library(files_options INTERFACE)
target_compile_options(files_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wsuggest-override
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
if(FILES_SANITIZE)
  target_compile_options(files_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(files_options INTERFACE -fsanitize=address,undefined)
  # Each executable carries its sanitizer defaults, the leak suppressions among them.
  set(FILES_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp.in ${CMAKE_BINARY_DIR}/sanitizer_options.cpp @ONLY)
  target_sources(files_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_BINARY_DIR}/sanitizer_options.cpp>)
endif()

# Qt headers trip -Wpedantic in places we cannot change; keep them out of our warnings.
function(files_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
