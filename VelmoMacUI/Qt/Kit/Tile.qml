import QtQuick
import Velmo.UI

// The background of a tile, put behind its content (anchors.fill the content's frame). On the
// material: the material, the tint at 0.12 over it, and a border of the tint at 0.35 or of the
// primary colour at 0.08. Opaque: the tile colour, the tint at 0.16, a border of the tint at
// 0.8 or of the primary colour at 0.45. A transparent tint is no tint.
Item {
    id: tile

    property real radius: 14
    property color tint: "transparent"

    readonly property bool tinted: tint.a > 0
    readonly property bool opaque: Theme.surface === Theme.Surface.opaque

    function faded(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    Rectangle {
        anchors.fill: parent
        radius: tile.radius
        color: tile.opaque ? Theme.tile : Theme.material
    }
    Rectangle {
        anchors.fill: parent
        radius: tile.radius
        color: tile.tinted ? tile.faded(tile.tint, tile.opaque ? 0.16 : 0.12) : "transparent"
    }
    Rectangle {
        objectName: "tileBorder"
        anchors.fill: parent
        radius: tile.radius
        color: "transparent"
        border.width: 1
        border.color: tile.tinted ? tile.faded(tile.tint, tile.opaque ? 0.8 : 0.35)
                                  : tile.faded(Theme.primary, tile.opaque ? 0.45 : 0.08)
    }
}
