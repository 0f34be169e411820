// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// A value as the interface's messages show it: between directional
// isolates, so that "1-3" or a Hebrew file name keeps its own direction
// inside any sentence. A macro so that it joins the literals around it.
#pragma once

#define ISOLATED(value) "\u2068" value "\u2069"
