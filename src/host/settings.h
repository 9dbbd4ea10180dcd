// Moved to base/ (below every other layer); kept so older includes still build.
#pragma once
#include "base/settings.h"
