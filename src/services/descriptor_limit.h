#pragma once

// Raises the process's soft limit on open descriptors to its hard limit, so that the listener
// can hold as many connections as the system allows rather than the inherited default (1,024 on
// many systems). Returns the soft limit in force afterwards, or -1 where there is none to raise.
long long raiseDescriptorLimit();
