#pragma once

// The XML document layer: documents, nodes and node lists. Nothing here throws;
// failures come back as false, "", a null node or a count of -1.
#include "common/xml/CXml.h"
#include "common/xml/CXmlNode.h"
#include "common/xml/CXmlNodes.h"
