import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Dictane

// A workflow's own instruction: a text editor of fixed height on a faint rounded field, with its
// placeholder while it holds no character at all (a blank counts). Every keystroke is written
// through `edited`.
Rectangle {
    id: editor

    required property string text
    required property string placeholder
    property real editorHeight: 64
    // What a screen reader calls the field: the caption above it.
    property string accessibleName
    signal edited(string text)

    Layout.fillWidth: true
    implicitHeight: editorHeight + 16
    radius: 6
    color: Theme.textAt(0.03)
    // Blue while it takes the keys, as a text field's border.
    border.color: area.activeFocus ? Theme.focusRing : Theme.textAt(0.06)
    border.width: area.activeFocus ? 1.5 : 0.5

    ScrollView {
        anchors.fill: parent
        anchors.margins: 8

        TextArea {
            id: area

            objectName: "instructionArea"
            Accessible.role: Accessible.EditableText
            Accessible.name: editor.accessibleName
            Accessible.multiLine: true
            text: editor.text
            padding: 0
            font: Theme.font(11, Font.Normal)
            color: Theme.primary
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            background: null
            // Tab moves on, as from every other control, instead of writing a tab into the text.
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            onTextChanged: {
                if (text !== editor.text)
                    editor.edited(text);
            }
        }
    }

    Text {
        objectName: "instructionPlaceholder"
        visible: area.length === 0
        x: 12
        y: 12
        width: parent.width - 24
        text: editor.placeholder
        font: Theme.font(11, Font.Normal)
        color: Theme.quaternary
        wrapMode: Text.Wrap
    }
}
