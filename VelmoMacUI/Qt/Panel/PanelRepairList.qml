import QtQuick
import Velmo.UI

// The repair tiles above the requests, in list order.
Column {
    id: list

    property var repairs: []
    property SetupFace setup: null

    spacing: 8

    Repeater {
        model: list.repairs
        delegate: RepairTile {
            required property var modelData
            width: list.width
            repair: modelData
            setup: list.setup
        }
    }
}
