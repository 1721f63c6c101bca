#include "quelthavenvorn.hpp"
