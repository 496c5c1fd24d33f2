import QtQuick
import Velmo.UI

// The settings sections in order, each its tile and title; a click selects it. The selected
// row is marked in the accent colour.
Rectangle {
    id: sidebar

    required property SettingsNavigationFace navigation

    function faded(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    color: Theme.tile

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: 10
        anchors.topMargin: 14
        spacing: 2
        interactive: false
        model: SettingsVocabulary.sections()
        Accessible.role: Accessible.List

        delegate: Rectangle {
            id: row

            required property var modelData
            readonly property bool selected: sidebar.navigation?.section === modelData.id

            objectName: "sidebarRow-" + modelData.id
            width: ListView.view.width
            height: 30
            radius: 6
            color: selected ? sidebar.faded(Theme.accent, Theme.dark ? 0.32 : 0.22) : "transparent"
            Accessible.role: Accessible.ListItem
            Accessible.name: SettingsVocabulary.title(modelData.id)
            Accessible.selected: selected

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                SettingsTile {
                    section: row.modelData.id
                    side: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: SettingsVocabulary.title(row.modelData.id)
                    textFormat: Text.PlainText
                    color: Theme.primary
                    font: Theme.body
                    Accessible.ignored: true
                }
            }
            TapHandler {
                onTapped: sidebar.navigation.select(row.modelData.id)
            }
        }
    }
}
