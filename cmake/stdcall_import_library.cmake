# The import library of a 32-bit DLL whose stdcall functions are exported by plain names.
#
# A 32-bit host compiled against the public header calls _EnableLog@4 (through
# __imp__EnableLog@4), while the DLL exports "EnableLog" as the module definition file says. The
# import library that the linker writes from that file knows the plain names only, so after the
# link this step reads the decorated names of the exported functions from the DLL's own symbol
# table, writes a decorated module definition (same names, same ordinals) and has dlltool make
# the import library from it with the decorations cut from the imported names (--kill-at).
#
# Included from CMakeLists.txt it defines dov_stdcall_import_library(); run as a script
# (cmake -DDLL=... -DDEF=... -DNM=... -DDLLTOOL=... -DDECORATED_DEF=... -DIMPLIB=... -P) it is the
# post-link step.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${NM}" --defined-only "${DLL}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "import library: ${NM} cannot read ${DLL}")
  endif()
  file(STRINGS "${DEF}" def_lines)
  get_filename_component(dll_name "${DLL}" NAME)
  set(body "LIBRARY \"${dll_name}\"\nEXPORTS\n")
  set(count 0)
  foreach(line IN LISTS def_lines)
    if(NOT line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(ordinal "${CMAKE_MATCH_2}")
    # A function symbol in the text section: _name@bytes for stdcall, _name for cdecl. The
    # linker's stdcall fixup also enters the plain name of a stdcall function, so the decorated
    # name is looked for first.
    if(symbols MATCHES "[0-9a-f]+ T _${name}(@[0-9]+)\n")
      set(decorated "${name}${CMAKE_MATCH_1}")
    elseif(symbols MATCHES "[0-9a-f]+ T _${name}\n")
      set(decorated "${name}")
    else()
      message(FATAL_ERROR "import library: ${DLL} defines no function ${name}")
    endif()
    string(APPEND body "    ${decorated} @${ordinal}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "import library: ${DEF} lists no exports")
  endif()
  file(WRITE "${DECORATED_DEF}" "${body}")
  # Run beside the library: dlltool names the import library's symbols after the path it is given.
  get_filename_component(implib_dir "${IMPLIB}" DIRECTORY)
  get_filename_component(implib_name "${IMPLIB}" NAME)
  execute_process(COMMAND "${DLLTOOL}" --kill-at --input-def "${DECORATED_DEF}"
                          --dllname "${dll_name}" --output-lib "${implib_name}"
                  WORKING_DIRECTORY "${implib_dir}"
                  RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "import library: ${DLLTOOL} failed")
  endif()
  return()
endif()

set(DOV_STDCALL_IMPORT_LIBRARY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(dov_stdcall_import_library target def_file)
  if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dov_stdcall_import_library: CMAKE_NM and CMAKE_DLLTOOL are needed")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DDEF=${def_file}
            -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/${target}-decorated.def
            -DIMPLIB=$<TARGET_LINKER_FILE:${target}>
            -P ${DOV_STDCALL_IMPORT_LIBRARY_SCRIPT}
    COMMENT "Import library of ${target} for the decorated stdcall names"
    VERBATIM)
endfunction()
