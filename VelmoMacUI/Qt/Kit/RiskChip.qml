import QtQuick
import Velmo.UI

// The request card's risk chip for a command's risk ({level, code}): the badge of its level.
RiskBadge {
    property var risk: ({level: "low"})

    level: risk && risk.level ? risk.level : "low"
}
