#pragma once
// Where each setting lives in params.dat. The texts are the stored addresses (see core/settings_tree.h for how
// a position reads); stored files rely on them, so a text here never changes. Code names a setting by what it
// holds and reaches it through these names or through the typed views of core/settings_views.h.

#include <array>
#include <string>

namespace pos {

// Section 0: document export and the service account.
inline constexpr char kSignature[] = "s0.text1"; // "Quillora/<version>", carried only
inline constexpr char kExportFormat[] = "s0.word1"; // 0 PDF, 1 Word
inline constexpr char kAccountEmail[] = "s0.g0.text1";
inline constexpr char kAccountPassword[] = "s0.g0.text2";
inline constexpr char kAccountConfirmed[] = "s0.g0.word1"; // 1 when the e-mail is confirmed

// Section 1: the request editor's choices for queries outside chats.
inline constexpr char kChatMode[] = "s1.g0.word1"; // 1: new queries go to the chosen chat
inline constexpr char kQueryInstructionId[] = "s1.g0.int1";
inline constexpr char kQueryAttachments[] = "s1.g0.text2"; // ';'-separated paths
inline constexpr char kChosenModels[] = "s1.g0.p1.leaf.text1"; // ';'-separated model ids
inline constexpr char kModelChoiceSearchText[] = "s1.g1.p3.leaf.text1";

// Remembered dialog rectangles (int1 left, int2 top, int3 width, int4 height of the leaf), by slot 1..7.
inline constexpr std::array<const char*, 7> kDialogRects = {
    "s1.g0.p1.leaf", // 1 request editor
    "s1.g1.p0.leaf", // 2 template collection
    "s1.g3.p1.leaf", // 3 reserved, no dialog uses it
    "s1.g1.p2.leaf", // 4 chat tree
    "s1.g1.p1.leaf", // 5 instruction collection
    "s1.g1.p3.leaf", // 6 model choice
    "s1.g3.p0.leaf", // 7 model parameters
};

// Section 2: the request editor's last state.
inline constexpr char kLastQueryText[] = "s2.text1";
inline constexpr char kLastTemplateId[] = "s2.int1";
inline constexpr char kQueryChatId[] = "s2.int2";
inline constexpr char kLastPromptId[] = "s2.int3";
inline constexpr char kCarriedQueryText2[] = "s2.text2"; // written by the defaults, read by nothing

// Section 3: the query history table (read through QueryTableSettings).
inline constexpr char kQuerySortKey[] = "s3.int1";
inline constexpr char kQuerySortDescending[] = "s3.int2";
inline constexpr char kQuerySecondKey[] = "s3.int3";
inline constexpr char kQuerySecondDescending[] = "s3.int4";
inline constexpr char kQueryGrouping[] = "s3.long2";
inline constexpr char kQueryPeriodStartOn[] = "s3.g1.p0.leaf.int1";
inline constexpr char kQueryPeriodStart[] = "s3.g1.p0.leaf.long1";
inline constexpr char kQueryPeriodEndOn[] = "s3.g1.p0.leaf.int2";
inline constexpr char kQueryPeriodEnd[] = "s3.g1.p0.leaf.long2";
inline constexpr char kQueryTextFilterOn[] = "s3.g1.p1.leaf.int1";
inline constexpr char kQueryTextFilter[] = "s3.g1.p1.leaf.text1";
inline constexpr char kAnswerTextFilterOn[] = "s3.g1.p1.leaf.int2";
inline constexpr char kAnswerTextFilter[] = "s3.g1.p1.leaf.text2";
inline constexpr char kQueryModelFilterOn[] = "s3.g1.p3.leaf.int1";
inline constexpr char kQueryModelFilter[] = "s3.g1.p3.leaf.text1";
inline constexpr char kQueryColumnQuery[] = "s3.g1.p1.leaf.word1";
inline constexpr char kQueryColumnTokens[] = "s3.g1.p2.leaf.word1";
inline constexpr char kQueryColumnModel[] = "s3.g1.p3.leaf.word1";
inline constexpr char kQueryColumnChat[] = "s3.g1.p4.leaf.word1";
inline constexpr char kQueryColumnLink[] = "s3.g1.p4.leaf.word2";

// Section 4: the chat catalogue window.
inline constexpr char kCatalogueTreeWidth[] = "s4.int1"; // pixels, low 16 bits
inline constexpr char kCatalogueSelectedNode[] = "s4.int3";

// Section 5: the model catalogue's export time, then the model table (read through ModelTableSettings).
inline constexpr char kCatalogueExportedAt[] = "s5.long1";
inline constexpr char kModelSortKey[] = "s5.int1";
inline constexpr char kModelSortDescending[] = "s5.int2";
inline constexpr char kModelSecondKey[] = "s5.int3";
inline constexpr char kModelSecondDescending[] = "s5.int4";
inline constexpr char kModelGrouping[] = "s5.long2";
inline constexpr char kModelColumnLogo[] = "s5.g1.p0.leaf.word1";
inline constexpr char kModelColumnDescription[] = "s5.g1.p1.leaf.word1";
inline constexpr char kModelColumnDate[] = "s5.g1.p2.leaf.word1";
inline constexpr char kModelColumnContext[] = "s5.g1.p3.leaf.word1";
inline constexpr char kModelColumnMaxOutput[] = "s5.g1.p4.leaf.word1";
inline constexpr char kModelColumnCost[] = "s5.g1.p5.leaf.word1";
inline constexpr char kModelColumnInputPrice[] = "s5.g1.p6.leaf.word1";
inline constexpr char kModelColumnOutputPrice[] = "s5.g1.p6.leaf.word2";
inline constexpr char kModelSearchOn[] = "s5.g1.p0.leaf.int1";
inline constexpr char kModelSearchText[] = "s5.g1.p0.leaf.text1";
inline constexpr char kModelDateLowerOn[] = "s5.g1.p2.leaf.int1";
inline constexpr char kModelDateLower[] = "s5.g1.p2.leaf.long1";
inline constexpr char kModelDateUpperOn[] = "s5.g1.p2.leaf.int2";
inline constexpr char kModelDateUpper[] = "s5.g1.p2.leaf.long2";
inline constexpr char kModelContextLowerOn[] = "s5.g1.p3.leaf.int1";
inline constexpr char kModelContextLower[] = "s5.g1.p3.leaf.int3"; // tokens
inline constexpr char kModelContextUpperOn[] = "s5.g1.p3.leaf.int2";
inline constexpr char kModelContextUpper[] = "s5.g1.p3.leaf.int4";
inline constexpr char kModelPriceLowerOn[] = "s5.g1.p5.leaf.int1";
inline constexpr char kModelPriceLower[] = "s5.g1.p5.leaf.int3"; // units of 0.0000001
inline constexpr char kModelPriceUpperOn[] = "s5.g1.p5.leaf.int2";
inline constexpr char kModelPriceUpper[] = "s5.g1.p5.leaf.int4";
inline constexpr char kCarriedModelPair6Int1[] = "s5.g1.p6.leaf.int1"; // written by the defaults, read by nothing

// Section 6: the balance (read through BalanceViewSettings for the page's own settings).
inline constexpr char kLastBalance[] = "s6.text1"; // decimal text
inline constexpr char kLastTopUpAmount[] = "s6.text2";
inline constexpr char kBalancePeriod[] = "s6.word1"; // 0..8
inline constexpr char kBalanceRowLimit[] = "s6.int1";
inline constexpr char kBalancePeriodStart[] = "s6.long3"; // seconds since 1970
inline constexpr char kBalancePeriodEnd[] = "s6.long4";

// Section 7: the help page.
inline constexpr char kHelpDownloadedAt[] = "s7.long1";
inline constexpr char kCarriedHelpText[] = "s7.g0.p0.leaf.text1"; // written by the defaults, read by nothing

// The page of document kind 1..6 is group 0 of section kind + 1: paper width and height in mm, margins in mm.
inline constexpr char kPageWidth[] = "long1";
inline constexpr char kPageHeight[] = "long2";
inline constexpr char kPageTop[] = "int1";
inline constexpr char kPageBottom[] = "int2";
inline constexpr char kPageLeft[] = "int3";
inline constexpr char kPageRight[] = "int4";

// The page group of a document kind; with a field (one of the kPage names above), that field of it.
inline std::string PageSetup(int kind, const char* field = nullptr)
{
    std::string position = "s" + std::to_string(kind + 1) + ".g0";
    if (field)
        position.append(".").append(field);
    return position;
}

} // namespace pos
