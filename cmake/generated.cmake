# Sources generated at build time from standard data, added to the core.
# Included by the top-level CMakeLists.txt after stallhand_core is defined.

function(stallhand_part_wanted part out_var)
  if(NOT STALLHAND_PARTS)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    list(FIND STALLHAND_PARTS ${part} index)
    if(index EQUAL -1)
      set(${out_var} FALSE PARENT_SCOPE)
    else()
      set(${out_var} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# The generators need only the standard library of any Python 3; the module
# builds pass the host's interpreter, the sanitizer and fuzz builds find one.
function(stallhand_generator_python out_var)
  if(Python_EXECUTABLE)
    set(${out_var} ${Python_EXECUTABLE} PARENT_SCOPE)
  else()
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(${out_var} ${Python3_EXECUTABLE} PARENT_SCOPE)
  endif()
endfunction()

# item_plans: the HTML5 named character references (html.entities.html5).
stallhand_part_wanted(item_plans want_item_plans)
if(want_item_plans)
  stallhand_generator_python(generator_python)
  set(html5_table ${CMAKE_BINARY_DIR}/generated/html5_entities_table.cpp)
  set(html5_generator ${CMAKE_SOURCE_DIR}/src/item_plans/gen_html5_entities.py)
  add_custom_command(
    OUTPUT ${html5_table}
    COMMAND ${generator_python} ${html5_generator} ${html5_table}
    DEPENDS ${html5_generator}
    COMMENT "Generating the HTML5 character reference table"
    VERBATIM)
  target_sources(stallhand_core PRIVATE ${html5_table})
endif()
