# tv_link_loaded_libraries_first(<program>): the C++ library and Qt's libraries come first among the libraries the
# program needs. The dynamic loader looks each symbol that a library it loads needs (app.so's too, as its
# libraries are the program's) up in the program's libraries in the order the program names them, and nearly all of
# those symbols are the C++ library's and Qt's: named after the plug-in libraries, SQLite and libsodium, each lookup
# first asked a dozen libraries that do not have it (about 1 ms of every start).
function(tv_link_loaded_libraries_first program)
  # Link options come before everything else on the link line (the libraries' own places come later, after the
  # static libraries that need them).
  target_link_options(${program} PRIVATE "LINKER:--push-state,--no-as-needed" -lstdc++
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> $<TARGET_FILE:Qt6::Network>
    "LINKER:--pop-state")
endfunction()
