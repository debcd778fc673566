#pragma once
// Command ids of the main frame's menus, toolbar and keys.

// The export formats of the frame's Export menu and toolbar button.
enum class ExportFormat {
    Chosen,
    Word,
    Pdf
};

enum FrameCommandId : int {
    ID_LOOK_FIRST = 205, // 205..219: the application looks
    ID_LOOK_LAST = 219,
    ID_QUERY = 220,
    ID_JOURNAL = 221,
    ID_CATALOGUE = 222,
    ID_MODELS = 223,
    ID_BALANCE = 224,
    ID_EXPORT = 225,
    ID_PRINT = 226,
    ID_HELP_PAGE = 227,
    ID_PAGE_SETUP = 228,
    ID_TOP_UP = 32773,
    ID_QUERY_NO_CHAT = 32784,
    ID_VIEW_TOOLBAR = 32786,
    ID_CLOSE_ACTIVE = 32788,
    ID_CLOSE_ALL = 32790,
    ID_CLOSE_OTHERS = 32794,
    ID_TREE_QUERIES = 32797,
    ID_TREE_PROMPTS = 32798,
    ID_FAVOURITE_MODELS = 32799,
    ID_SPLIT_WINDOWS = 32800,
    ID_EXPORT_WORD = 32801,
    ID_EXPORT_PDF = 32802,
    ID_EXAMPLES = 32803,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
};
