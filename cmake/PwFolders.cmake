# SPDX-License-Identifier: MIT
# pw_folder_headers(TARGET SCOPE NAME DIR)
# Headers are included with their folder's name ("batch/plan.h"). Each library shows its own
# folder under that name, and nothing else, through a link in the build tree: a layer cannot
# include a header of one it does not link, so the build keeps the layers apart.
function(pw_folder_headers target scope name dir)
  set(root ${CMAKE_BINARY_DIR}/folders/${target})
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  # Made anew: a build folder configured before from another checkout must not keep its links.
  file(REMOVE ${root}/${name})
  file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()
