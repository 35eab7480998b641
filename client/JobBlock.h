// The job written into the shared file's first page: the client's own
// business, between WorkerProcess and the worker.
// Included only by: client
#pragma once

#include "client/Job.h"
#include "worker/SharedBlock.h"

namespace matteforger {

// Writes the job into the block (progress, cancel and the answer are the
// worker's and WorkerProcess's business).
void DescribeJob(const JobRequest& request, const JobLayout& layout, mfshared::Block* block);

}  // namespace matteforger
