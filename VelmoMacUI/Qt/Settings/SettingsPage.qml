import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmo.UI

// One settings page as a grouped form: the header (the section's tile, or the mark on About,
// with the title and introduction), then one section per group of the page's section. The
// Agents page lists its agents as connected, found and not installed.
Flickable {
    id: page

    required property SettingsPageFace face
    property SetupFace setup
    readonly property var rows: face.rows
    // The device rows' clock when the face has no fixed time.
    property date clock: new Date()

    contentWidth: width
    contentHeight: form.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Timer {
        interval: 15000
        repeat: true
        running: page.visible && isNaN(page.face.now.getTime())
        onTriggered: page.clock = new Date()
    }

    component Box: Rectangle {
        default property alias content: column.data
        property string header
        property string footer
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 16
        radius: 8
        color: Theme.tile
        border.width: 1
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
        ColumnLayout {
            id: column
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 8
        }
    }
    component Labelled: RowLayout {
        property alias label: labelText.text
        Layout.fillWidth: true
        spacing: 10
        Text {
            id: labelText
            objectName: "rowLabel"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            color: Theme.primary
            font: Theme.body
            elide: Text.ElideRight
        }
    }
    component Secondary: Text {
        textFormat: Text.PlainText
        color: Theme.secondary
        font: Theme.body
    }
    component Button: BorderedButton {
        size: "small"
    }
    component Note: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        color: Theme.secondary
        font: Theme.callout
        wrapMode: Text.Wrap
    }
    component Group: ColumnLayout {
        property string title
        property string footer
        default property alias rowsOf: box.content
        Layout.fillWidth: true
        spacing: 6
        Text {
            visible: parent.title !== ""
            text: parent.title
            textFormat: Text.PlainText
            color: Theme.secondary
            font: Theme.headline
        }
        Box { id: box }
        Note {
            objectName: "groupFooter"
            visible: parent.footer !== ""
            text: parent.footer
        }
    }

    ColumnLayout {
        id: form
        x: 20
        y: 20
        width: page.width - 40
        spacing: 16

        RowLayout {
            objectName: "pageHeader"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: page.face.title + ", " + page.face.intro
            BrandMark {
                visible: page.face.showsMark
                size: 52
            }
            SettingsTile {
                visible: !page.face.showsMark
                section: page.face.section
                side: 44
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    objectName: "pageTitle"
                    text: page.face.title
                    textFormat: Text.PlainText
                    color: Theme.primary
                    font.pixelSize: Theme.title3.pixelSize
                    font.weight: Font.DemiBold
                }
                Note {
                    objectName: "pageIntro"
                    text: page.face.intro
                }
            }
        }

        Repeater {
            model: page.face.groups
            delegate: ColumnLayout {
                id: group
                required property var modelData
                Layout.fillWidth: true
                spacing: 16
                Loader {
                    Layout.fillWidth: true
                    active: group.modelData.agents
                    visible: active
                    sourceComponent: agentsLayout
                    property var groupData: group.modelData
                }
                Group {
                    visible: !group.modelData.agents
                    title: group.modelData.title
                    footer: group.modelData.footer
                    Repeater {
                        model: group.modelData.agents ? [] : group.modelData.items
                        delegate: Loader {
                            required property int modelData
                            Layout.fillWidth: true
                            // The live-push line is the one row that can have nothing to show.
                            visible: modelData !== SettingsPageFace.Item.livePush || page.rows.livePush !== ""
                            sourceComponent: page.rowFor(modelData)
                        }
                    }
                }
            }
        }
    }

    // The agent setup's confirmation, over the page while the setup model holds one. Closing
    // it any other way than through its buttons cancels it.
    Popup {
        id: sheet
        objectName: "confirmationSheet"
        readonly property string action: page.setup ? page.setup.confirming : ""
        parent: page
        visible: action !== ""
        modal: true
        padding: 22
        width: action === SetupViews.connectChecked ? 540 : 500
        x: (page.width - width) / 2
        y: 20
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { radius: 10; color: Theme.window; border.width: 1
            border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) }
        contentItem: ConfirmationCard {
            setup: page.setup
            action: sheet.action
            chrome: "sheet"
            editsSelection: true
        }
        onClosed: if (page.setup && page.setup.confirming !== "") page.setup.cancel()
    }

    // Asks before a paired device is forgotten; closing it by any way lets go of the device.
    Popup {
        id: forgetAlert
        objectName: "forgetAlert"
        parent: page
        visible: page.face.forgetting !== ""
        modal: true
        padding: 20
        width: 320
        x: (page.width - width) / 2
        y: 80
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { radius: 10; color: Theme.window; border.width: 1
            border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) }
        contentItem: ColumnLayout {
            spacing: 10
            Text { textFormat: Text.PlainText; objectName: "forgetTitle"; Layout.fillWidth: true; text: page.face.forgetTitle
                color: Theme.primary; font: Theme.headline; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter }
            Note { text: Texts.text("pairing.forgetConfirmMessage"); horizontalAlignment: Text.AlignHCenter }
            RowLayout {
                Layout.fillWidth: true
                BorderedButton { objectName: "forgetCancel"; Layout.fillWidth: true; text: Texts.text("common.cancel")
                    onClicked: page.face.closeForget(false) }
                ProminentButton { objectName: "forgetConfirm"; Layout.fillWidth: true; text: Texts.text("pairing.forget")
                    tint: Theme.red; onClicked: page.face.closeForget(true) }
            }
        }
        onClosed: page.face.closeForget(false)
    }

    function rowFor(item) {
        switch (item) {
        case SettingsPageFace.Item.openAtLogin: return openAtLoginRow
        case SettingsPageFace.Item.language: return languageRow
        case SettingsPageFace.Item.sounds: return soundsRow
        case SettingsPageFace.Item.agents: return agentsRow
        case SettingsPageFace.Item.pairedDevices: return devicesRow
        case SettingsPageFace.Item.pairDevice: return pairRow
        case SettingsPageFace.Item.livePush: return livePushRow
        case SettingsPageFace.Item.relayWhen: return relayRow
        case SettingsPageFace.Item.startFromPhone: return startRow
        case SettingsPageFace.Item.icloudStatus: return icloudStatusRow
        case SettingsPageFace.Item.icloudRepair: return icloudRepairRow
        case SettingsPageFace.Item.hubStatus: return hubRow
        case SettingsPageFace.Item.logs: return logsRow
        case SettingsPageFace.Item.diagnostics: return diagnosticsRow
        case SettingsPageFace.Item.setUpAgain: return setUpRow
        case SettingsPageFace.Item.version: return versionRow
        case SettingsPageFace.Item.checkForUpdates: return updatesRow
        case SettingsPageFace.Item.links: return linksRow
        case SettingsPageFace.Item.legal: return legalRow
        }
        return null
    }
    function colourOf(tone) {
        return tone === SettingsPageFace.Tone.green ? Theme.green : tone === SettingsPageFace.Tone.red ? Theme.red
             : tone === SettingsPageFace.Tone.orange ? Theme.orange : Theme.secondary
    }

    Component {
        id: agentsLayout
        ColumnLayout {
            spacing: 16
            Box {
                visible: page.rows.setupError !== "" || page.rows.setupMessage !== ""
                SetupMessages { objectName: "setupMessages"; Layout.fillWidth: true; setup: page.setup }
            }
            Group {
                objectName: "connectedSection"
                visible: page.rows.connected.length > 0
                title: page.rows.connectedHeader
                Repeater {
                    model: page.rows.connected
                    delegate: AgentRow { required property string modelData; Layout.fillWidth: true; setup: page.setup; agent: modelData }
                }
            }
            Group {
                objectName: "foundSection"
                visible: page.rows.found.length > 0
                title: page.rows.foundHeader
                Repeater {
                    model: page.rows.found
                    delegate: AgentRow { required property string modelData; Layout.fillWidth: true; setup: page.setup; agent: modelData }
                }
                RowLayout {
                    visible: page.rows.found.length >= 2
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    ProminentButton {
                        objectName: "connectMany"
                        text: page.rows.connectMany
                        enabled: !page.rows.busy
                        onClicked: page.face.connectAllFound()
                    }
                }
            }
            Group {
                objectName: "notInstalledSection"
                footer: parent.parent.groupData ? parent.parent.groupData.footer : ""
                ColumnLayout {
                    visible: page.rows.notInstalled.length > 0
                    Layout.fillWidth: true
                    RowLayout {
                        objectName: "notInstalledDisclosure"
                        Layout.fillWidth: true
                        Symbol {
                            width: 10
                            height: 10
                            name: "chevron.right"
                            rotation: page.face.showsNotInstalled ? 90 : 0
                            color: Theme.secondary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.rows.notInstalledHeader
                            textFormat: Text.PlainText
                            color: Theme.primary
                            font: Theme.body
                        }
                        TapHandler { onTapped: page.face.showsNotInstalled = !page.face.showsNotInstalled }
                    }
                    Repeater {
                        model: page.face.showsNotInstalled ? page.rows.notInstalled : []
                        delegate: AgentRow { required property string modelData; Layout.fillWidth: true; setup: page.setup; agent: modelData }
                    }
                }
            }
        }
    }

    Component { id: openAtLoginRow
        Labelled { label: Texts.text("settings.openAtLogin")
            Secondary { objectName: "openAtLoginState"; text: page.rows.openAtLogin }
            Button { visible: page.rows.showsLoginItems; text: Texts.text("settings.loginItems") }
        }
    }
    Component { id: languageRow
        Labelled { label: Texts.text("settings.language")
            Secondary { objectName: "languageName"; text: page.rows.languageName }
            Button { objectName: "changeLanguage"; visible: page.rows.showsChange; text: Texts.text("settings.change")
                onClicked: page.face.openPane("language") }
        }
    }
    Component { id: soundsRow
        ColumnLayout {
            Labelled { label: Texts.text("settings.sounds")
                SettingsSwitch { checked: page.rows.soundsOn; onFlipped: (on) => page.face.setSoundsOn(on) }
            }
            Labelled { label: Texts.text("settings.requestSound")
                Button { text: Texts.text("settings.play"); onClicked: page.face.playSound() }
            }
        }
    }
    Component { id: agentsRow
        ColumnLayout {
            Repeater {
                model: page.rows.connected.concat(page.rows.found, page.rows.notInstalled)
                delegate: AgentRow { required property string modelData; Layout.fillWidth: true; setup: page.setup; agent: modelData }
            }
        }
    }
    Component { id: devicesRow
        ColumnLayout {
            Secondary { objectName: "noPairings"; visible: page.rows.pairings.length === 0; text: page.rows.noPairings }
            Repeater {
                model: page.rows.pairings
                delegate: DeviceRow {
                    required property string modelData
                    Layout.fillWidth: true
                    face: page.face.deviceRow(modelData)
                    Binding { target: face; property: "now"; value: isNaN(page.face.now.getTime()) ? page.clock : page.face.now }
                    onForget: page.face.askForget(modelData)
                }
            }
        }
    }
    Component { id: pairRow
        RowLayout { Item { Layout.fillWidth: true }
            Button { objectName: "pairButton"; text: Texts.text("pairing.pairPhone"); onClicked: page.face.pair() }
        }
    }
    Component { id: livePushRow
        Secondary { objectName: "livePush"; visible: text !== ""; text: page.rows.livePush }
    }
    Component { id: relayRow
        ColumnLayout {
            enabled: !page.rows.busy
            Repeater {
                model: [{name: "always", when: SettingsPageFace.RelayWhen.always, text: Texts.text("settings.relayAlways")},
                        {name: "away", when: SettingsPageFace.RelayWhen.away, text: page.rows.relayAway}]
                delegate: RadioButton {
                    required property var modelData
                    objectName: "relay-" + modelData.name
                    text: modelData.text
                    checked: page.rows.relayWhen === modelData.when
                    font: Theme.body
                    onClicked: page.face.setRelay(modelData.when)
                    indicator: Rectangle {
                        x: 0
                        y: (parent.height - height) / 2
                        width: 16
                        height: 16
                        radius: 8
                        color: parent.checked ? Theme.accent : "transparent"
                        border.width: parent.checked ? 0 : 1
                        border.color: Theme.secondary
                        Rectangle {
                            anchors.centerIn: parent
                            width: 6
                            height: 6
                            radius: 3
                            visible: parent.parent.checked
                            color: Theme.onAccent
                        }
                    }
                    contentItem: Text {
                        leftPadding: 24
                        text: parent.text
                        textFormat: Text.PlainText
                        font: parent.font
                        color: Theme.primary
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            Note { objectName: "relayHint"; visible: page.rows.relayWhen === SettingsPageFace.RelayWhen.away; text: Texts.text("settings.relayAwayHint") }
        }
    }
    Component { id: startRow
        StartRows { setup: page.setup }
    }
    Component { id: icloudStatusRow
        Labelled { label: Texts.text("settings.status")
            SettingsStatus { text: page.rows.bridgeText; colour: page.colourOf(page.rows.bridgeColour) }
        }
    }
    Component { id: icloudRepairRow
        RowLayout { Item { Layout.fillWidth: true }
            Button { objectName: "openNetwork"; visible: page.rows.showsOpenNetwork; text: Texts.text("repair.openNetwork")
                onClicked: page.face.openPane("network") }
        }
    }
    Component { id: hubRow
        Labelled { label: Texts.text("settings.hubLabel")
            SettingsStatus { objectName: "hubState"; text: page.rows.hubText; colour: page.colourOf(page.rows.hubColour) }
            Button { objectName: "restartHub"; text: Texts.text("repair.restart"); enabled: !page.rows.busy; onClicked: page.face.restartHub() }
        }
    }
    Component { id: logsRow
        Labelled { label: Texts.text("settings.logs")
            Text { textFormat: Text.PlainText; text: page.rows.logsPath; color: Theme.secondary; font.family: "monospace"; font.pixelSize: Theme.callout.pixelSize }
            Button { text: Texts.text("settings.showInFinder"); onClicked: page.face.showLogs() }
        }
    }
    Component { id: diagnosticsRow
        Labelled { label: Texts.text("settings.diagnostics")
            Symbol { visible: page.face.copied; width: 12; height: 12; name: "checkmark"; color: Theme.secondary }
            Secondary { objectName: "copied"; visible: page.face.copied; text: Texts.text("settings.copied") }
            Button { objectName: "copyDiagnostics"; text: Texts.text("settings.copyDiagnostics"); onClicked: page.face.copyDiagnostics() }
        }
    }
    Component { id: setUpRow
        Labelled { label: Texts.text("settings.setupAssistant")
            Button { text: Texts.text("menu.setUp"); onClicked: page.face.setUp() }
        }
    }
    Component { id: versionRow
        Labelled { label: Texts.text("settings.versionLabel")
            SelectableText { objectName: "versionValue"; text: page.rows.versionLine; color: Theme.secondary }
        }
    }
    Component { id: updatesRow
        Labelled { label: Texts.text("settings.updates")
            Secondary { objectName: "updatesText"; visible: text !== ""; text: page.rows.updatesText }
            Button { objectName: "checkUpdates"; visible: page.rows.showsUpdatesButton; enabled: page.rows.updatesButtonEnabled
                text: Texts.text("footer.checkUpdates"); onClicked: page.face.checkForUpdates() }
        }
    }
    Component { id: linksRow
        ColumnLayout {
            Repeater {
                model: [["", Texts.text("settings.website")], ["support.html", Texts.text("settings.support")],
                        ["privacy.html", Texts.text("settings.privacy")], ["terms.html", Texts.text("settings.terms")]]
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Link
                    Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: modelData[1]; color: Theme.primary; font: Theme.body }
                    Text { textFormat: Text.PlainText; text: "↗"; color: Theme.secondary; font: Theme.body; Accessible.ignored: true }
                    TapHandler { onTapped: page.face.openLink(modelData[0]) }
                }
            }
        }
    }
    Component { id: legalRow
        Note { text: Texts.text("about.agentsNotice") }
    }
}
