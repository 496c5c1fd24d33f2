import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// A capsule button of one of five kinds (Theme.Pill): primary, secondary, quiet, selected, destructive.
// Pressed, the fill shows at 0.7; disabled, the whole pill at 0.45 and it takes no press. The
// whole capsule, padding included, takes the click.
T.AbstractButton {
    id: pill

    property int kind: Theme.Pill.secondary

    readonly property bool strong: kind === Theme.Pill.primary || kind === Theme.Pill.destructive
    readonly property color fill: {
        switch (kind) {
        case Theme.Pill.primary: return Theme.accent
        case Theme.Pill.secondary: return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
        case Theme.Pill.quiet: return "transparent"
        case Theme.Pill.selected: return Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.8)
        case Theme.Pill.destructive: return Theme.red
        }
        return "transparent"
    }
    readonly property color ink: kind === Theme.Pill.primary || kind === Theme.Pill.selected ? Theme.onAccent
                               : kind === Theme.Pill.destructive ? "white" : Theme.primary

    font: Theme.font(12, strong ? 600 : 400)
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    opacity: enabled ? 1 : 0.45

    containmentMask: QtObject {
        function contains(point: point): bool {
            const r = pill.height / 2
            const x = Math.min(Math.max(point.x, r), pill.width - r)
            const dx = point.x - x, dy = point.y - r
            return point.x >= 0 && point.x <= pill.width && dx * dx + dy * dy <= r * r
        }
    }

    contentItem: Text {
        text: pill.text
        textFormat: Text.PlainText
        font: pill.font
        color: pill.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "pillFill"
        radius: height / 2
        color: Qt.rgba(pill.fill.r, pill.fill.g, pill.fill.b, pill.fill.a * (pill.down ? 0.7 : 1))
        border.width: pill.kind === Theme.Pill.quiet ? 1 : 0
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.35)
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
}
