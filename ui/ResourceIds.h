// Identifiers of the dialogs, controls, menu commands and strings, with the
// numbers the tool has always used for them.
#pragma once

// Dialog templates, icon, menu and strings.
inline constexpr int IDD_LABELER_DIALOG = 102;
inline constexpr int IDD_ABOUTBOX = 103;
inline constexpr int IDS_ABOUTBOX = 120;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_MAINMENU = 130;

// Controls of the main dialog.
inline constexpr int IDC_BROWSE = 1000;
inline constexpr int IDC_HIDDEN_EDIT1 = 1001;
inline constexpr int IDC_HIDDEN_EDIT2 = 1002;
inline constexpr int IDC_TRACKING_FACE = 1008;
inline constexpr int IDC_SEGMENT_SKIN = 1009;
inline constexpr int IDC_PLAY = 1011;
inline constexpr int IDC_STEP = 1012;
inline constexpr int IDC_PANE_PROCESSED = 1013;
inline constexpr int IDC_STOP = 1014;
inline constexpr int IDC_PANE_RELATION = 1015;
inline constexpr int IDC_THRESH = 1016;
inline constexpr int IDC_PANE_FRAME = 1017;
inline constexpr int IDC_RESULT = 1018;
inline constexpr int IDC_HAND_LIST = 1027;
inline constexpr int IDC_SAVE_HAND = 1028;
inline constexpr int IDC_COARTICULATION = 1029;
inline constexpr int IDC_LABEL_EDIT = 1031;
inline constexpr int IDC_REDO = 1033;
// The labeling aids: Play speed and the position line under the panes.
inline constexpr int IDC_PLAY_SPEED = 1034;
inline constexpr int IDC_FRAME_POSITION = 1035;

// Menu commands.
inline constexpr int ID_TRAIN_MODEL = 32775;
inline constexpr int ID_RECOGNIZE_SENTENCE = 32776;
inline constexpr int ID_LOAD_MODEL = 32777;
inline constexpr int ID_SAVE_MODEL = 32778;
inline constexpr int ID_READ_LANGUAGE_MODEL = 32779;
inline constexpr int ID_ABOUT = 32780;
inline constexpr int ID_LABEL_DATABASE = 32781;
inline constexpr int ID_COMBINE_TWOVIEWS = 32782;
inline constexpr int ID_CATEGORIZED_RECOGNIZE_ALL = 32783;
// Added commands, after the ones above.
inline constexpr int ID_REVIEW_LABELS = 32784;
inline constexpr int ID_IMPORT_VIDEO = 32785;
// The eigen model's commands.
inline constexpr int ID_TRAIN_EIGEN_MODEL = 32786;
inline constexpr int ID_RECOGNIZE_SIGN = 32787;

// Window-menu commands: the About item, and the standard ones it keeps.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;

// Children of the progress window.
inline constexpr int IDC_PROGRESS_CANCEL = 10;
inline constexpr int IDC_PROGRESS_TEXT = 11;
inline constexpr int IDC_PROGRESS_BAR = 12;

// String IDS_ABOUTBOX: the text of the window-menu item.
inline constexpr const char* kAboutBoxString = "About Pictavo...";
