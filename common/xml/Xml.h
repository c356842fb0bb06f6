#pragma once

// The XML document layer: documents, nodes and node lists. Nothing here throws;
// failures come back as false, "", a null node or a count of -1.
#include "CXml.h"
#include "CXmlNode.h"
#include "CXmlNodes.h"
