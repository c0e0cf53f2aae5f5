#pragma once

// The review sheet whole: the file (SheetFile.h), the review it holds (Review.h), the plan a
// run reads from it (Plan.h), and the fingerprint and similarity it writes.
#include "Fingerprint.h"
#include "Plan.h"
#include "Review.h"
#include "SheetFile.h"
#include "Similarity.h"
