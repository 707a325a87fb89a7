// Replacing a file's content safely: the new content is written to a new
// file beside the target, which is then renamed over it. A failure at any
// step leaves the old file whole and removes the new one. The new file's
// name is this procedure's own: no error it hands on names it.
#pragma once

#include <functional>

#include "kernel/VKernelTypes.h"

namespace qelt {

class VFile;

// inWrite fills the file it is given (the temporary one) and answers its
// error. What it raises about that file is raised again about the target,
// with the same code and parameters; a rename over the target that fails
// raises the target's 'qelt' 216 (it could not be written) after the
// system's cause.
VError WriteFileBesideAndRename(const VFile& inTarget, const std::function<VError(const VFile&)>& inWrite);

}  // namespace qelt
