include(${CMAKE_CURRENT_LIST_DIR}/UnityGroups.cmake)

# psx_folder_library(<folder> [USES <folder>...])
# Declares the static library psx_<folder> from the folder's .cpp files, linked with the libraries
# of the folders it uses, which must come before it in PSX_FOLDERS (scripts/check-layers checks
# that and the includes). A folder with no sources yet is an interface library so that everything
# can link it already. In the sanitized build (PSX_UNITY_BUILD), each of the folder's groups in
# UnityGroups.cmake is compiled as one unit.
function(psx_folder_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(target psx_${folder})
  set(deps "")
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET psx_${used})
      message(FATAL_ERROR "${folder} uses ${used}, which is not declared before it in PSX_FOLDERS")
    endif()
    list(APPEND deps psx_${used})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    if(PSX_UNITY_BUILD AND PSX_SANITIZE)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      foreach(group IN LISTS psx_unity_${folder})
        list(TRANSFORM psx_unity_${group} PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE members)
        set_source_files_properties(${members} PROPERTIES UNITY_GROUP ${group})
      endforeach()
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  set_property(GLOBAL APPEND PROPERTY PSX_FOLDER_LIBRARIES ${target})
endfunction()

# psx_folder_stack(<name>)
# An interface target that links every folder library; each brings the ones below it after it, so
# the linker needs no group.
function(psx_folder_stack name)
  get_property(all GLOBAL PROPERTY PSX_FOLDER_LIBRARIES)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} INTERFACE ${all})
endfunction()

# psx_unity_group_options(<target> GROUPS <group>... OPTIONS <option>...)
# Compile options for some of a target's unity units. CMake leaves a source with options of its
# own out of its unity unit, so the options go on the unit CMake writes for the group.
function(psx_unity_group_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "GROUPS;OPTIONS")
  foreach(group IN LISTS arg_GROUPS)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Unity/unity_${group}_cxx.cxx
                                PROPERTIES COMPILE_OPTIONS "${arg_OPTIONS}")
  endforeach()
endfunction()
