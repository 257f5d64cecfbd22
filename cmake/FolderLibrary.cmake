# psx_folder_library(<folder>)
# Declares the static library psx_<folder> from the folder's .cpp files. A folder with no sources
# yet is an interface library so that everything can link it already.
function(psx_folder_library folder)
  set(target psx_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY PSX_FOLDER_LIBRARIES ${target})
endfunction()

# psx_folder_link_group(<name>)
# An interface target that links every folder library with sources inside one rescanned link
# group: the machine core calls entry points owned by later folders (devices, diagnostics,
# netplay) and those call back into the core.
function(psx_folder_link_group name)
  get_property(all GLOBAL PROPERTY PSX_FOLDER_LIBRARIES)
  set(static_libs "")
  foreach(lib IN LISTS all)
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND static_libs ${lib})
    endif()
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  string(REPLACE ";" "," group "${static_libs}")
  target_link_libraries(${name} INTERFACE "$<LINK_GROUP:RESCAN,${group}>")
endfunction()
