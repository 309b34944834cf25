// Name and version of the demo product (also used by the version resource).
#pragma once

#define DEMO_PRODUCT "Quarvel Demo"
#define DEMO_PRODUCT_W L"Quarvel Demo"
#define DEMO_VERSION_NUM 1, 0, 0, 7
#define DEMO_VERSION_STR "1.0.0.7"
