/*
 * Builds the table of built-in model providers once and serves it by reference, and maps some
 * provider ids to a fallback symbol. `preset` and `presetProvider` turn UTF-8 literals into
 * QStrings and wrap a preset list into a preset-mode provider. `makeBuiltInProviders` assembles
 * the list from those helpers, plus two entries written out directly that have no logo and use
 * custom-single mode. `builtInProviders` keeps the result in a function-local static, so the list
 * is built on the first call and every later call returns that same object.
 */
#include "config/ModelProvider.h"

namespace {

// Converts the three UTF-8 literals and brace-initialises the preset with them in argument order:
// id, display name, detail. Swapping two arguments silently swaps the fields.
ProviderModelPreset preset(const char* id, const char* displayName, const char* detail) {
    return {QString::fromUtf8(id), QString::fromUtf8(displayName), QString::fromUtf8(detail)};
}

// The arguments fill ModelProvider's members in declaration order. `logo` always becomes an
// engaged optional, so every provider built here has a logo asset name. `presets` is taken by
// value and moved into the model mode.
ModelProvider presetProvider(const char* id, const char* key, const char* name, const char* logo,
                             ProviderIconStyle style, const char* baseURL, const char* defaultModel,
                             QList<ProviderModelPreset> presets) {
    // Positional aggregate initialisation: adding or reordering ModelProvider fields shifts every
    // value here.
    return {QString::fromUtf8(id),
            QString::fromUtf8(key),
            QString::fromUtf8(name),
            QString::fromUtf8(logo),
            style,
            QString::fromUtf8(baseURL),
            QString::fromUtf8(defaultModel),
            ProviderModelMode::preset(std::move(presets))};
}

// Thirteen preset providers, then "ollama" and "custom_api". In every preset entry below, the
// default model is one of that entry's own preset ids. Nothing checks this, so an edit must keep
// it true by hand. `id` and `providerKey` are equal except for "minimax_chat" (key "minimax") and
// "custom_api" (key "generic").
QList<ModelProvider> makeBuiltInProviders() {
    using Kind = ProviderIconStyle::Kind;
    // Three shared non-brand styles. The brand styles are built inline with red, green and blue
    // values from 0 to 1, e.g. brand(0.88, 0.45, 0.24).
    const ProviderIconStyle white{Kind::templateWhite};
    const ProviderIconStyle original{Kind::original};
    const ProviderIconStyle muted{Kind::symbolMuted};
    // The last two entries are braced directly: std::nullopt for the logo, the muted style and
    // custom-single mode with no presets. "ollama" defaults to the loopback address on port 11434
    // with no default model. "custom_api" leaves both the base URL and the model empty.
    return {
        presetProvider("openai", "openai", "OpenAI", "ProviderLogoOpenAI", white, "https://api.openai.com/v1",
                       "gpt-5.4",
                       {preset("gpt-5.4", "GPT-5.4", "最新旗舰模型，支持编程、工具调用与百万级上下文"),
                        preset("gpt-5-mini", "GPT-5 mini", "轻量高速模型，低延迟低成本"),
                        preset("o3", "o3", "高级推理模型，适合数学、科学与编程"),
                        preset("o4-mini", "o4-mini", "轻量推理模型，高效编程与视觉推理")}),
        presetProvider("claude", "claude", "Claude", "ProviderLogoClaude", ProviderIconStyle::brand(0.88, 0.45, 0.24),
                       "https://api.anthropic.com/v1", "claude-sonnet-4-6",
                       {preset("claude-opus-4-6", "Claude Opus 4.6", "最强旗舰模型，百万级上下文，卓越编程与推理"),
                        preset("claude-sonnet-4-6", "Claude Sonnet 4.6", "高性能均衡模型，百万级上下文，64K输出"),
                        preset("claude-haiku-4-5", "Claude Haiku 4.5", "轻量高速模型，适合实时应用")}),
        presetProvider(
            "gemini", "gemini", "Gemini", "ProviderLogoGemini", original,
            "https://generativelanguage.googleapis.com/v1beta/openai", "gemini-3-flash-preview",
            {preset("gemini-3-flash-preview", "Gemini 3 Flash", "新一代主力模型，接近Pro级推理能力，百万级上下文"),
             preset("gemini-3.1-pro-preview", "Gemini 3.1 Pro", "最强推理模型，适合复杂代理任务和编程"),
             preset("gemini-2.5-flash", "Gemini 2.5 Flash", "通用稳定模型，百万级上下文")}),
        presetProvider(
            "xai", "xai", "xAI", "ProviderLogoXAI", white, "https://api.x.ai/v1", "grok-4",
            {preset("grok-4", "Grok 4", "xAI 主力推理模型，支持图像理解与工具调用"),
             preset("grok-4-fast-reasoning", "Grok 4 Fast Reasoning",
                    "更低时延的推理模型，适合快速分析、编程与代理任务"),
             preset("grok-4-fast-non-reasoning", "Grok 4 Fast", "高吞吐通用模型，适合低延迟对话与内容生成")}),
        presetProvider(
            "meta", "meta", "Meta", "ProviderLogoMeta", original, "https://api.llama.com/compat/v1",
            "Llama-4-Maverick-17B-128E-Instruct-FP8",
            {preset("Llama-4-Maverick-17B-128E-Instruct-FP8", "Llama 4 Maverick",
                    "Meta 当前主力多模态模型，适合复杂理解、工具调用与长上下文任务"),
             preset("Llama-4-Scout-17B-16E-Instruct-FP8", "Llama 4 Scout",
                    "更轻量的多模态模型，适合低延迟场景与图文理解"),
             preset("Llama-3.3-70B-Instruct", "Llama 3.3 70B", "成熟稳定的通用文本模型，适合通用问答与内容生成")}),
        presetProvider(
            "openrouter", "openrouter", "OpenRouter", "ProviderLogoOpenRouter", white, "https://openrouter.ai/api/v1",
            "openai/gpt-5.4",
            {preset("openai/gpt-5.4", "GPT-5.4", "OpenAI 最新旗舰模型，支持编程、工具调用与百万级上下文"),
             preset("openai/o4-mini", "o4-mini", "OpenAI 轻量推理模型，高效编程与视觉推理"),
             preset("google/gemini-3-flash-preview", "Gemini 3 Flash", "Google 新一代主力模型，接近 Pro 级推理能力"),
             preset("google/gemini-3.1-pro-preview", "Gemini 3.1 Pro", "Google 最强推理模型，适合复杂代理任务和编程"),
             preset("anthropic/claude-opus-4-6", "Claude Opus 4.6", "Anthropic 最强旗舰模型，卓越编程与推理"),
             preset("anthropic/claude-sonnet-4-6", "Claude Sonnet 4.6", "Anthropic 高性能均衡模型，百万级上下文")}),
        presetProvider(
            "doubao", "doubao", "火山引擎（字节）", "ProviderLogoDoubao", ProviderIconStyle::brand(0.22, 0.41, 0.94),
            "https://ark.cn-beijing.volces.com/api/v3", "doubao-seed-2-0-pro-260215",
            {preset("doubao-seed-2-0-pro-260215", "Doubao-Seed-2.0-pro",
                    "侧重长链路推理能力与复杂任务稳定性，适配真实业务中的复杂场景"),
             preset("doubao-seed-2-0-lite-260215", "Doubao-Seed-2.0-lite",
                    "兼顾生成质量与响应速度，适合作为通用生产级模型"),
             preset("doubao-seed-2-0-mini-260215", "Doubao-Seed-2.0-mini",
                    "面向低时延、高并发与成本敏感场景，强调快速响应与灵活推理部署，支持四档位思考与多模态理解能力。"),
             preset("doubao-seed-2-0-code-preview-260215", "Doubao-Seed-2.0-Code",
                    "Seed 2.0 的编程加强版，更适合 Agentic Coding")}),
        presetProvider(
            "qwen", "qwen", "通义千问（阿里）", "ProviderLogoQwen", ProviderIconStyle::brand(0.45, 0.29, 0.88),
            "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3.5-plus",
            {preset("qwen3.5-plus", "Qwen3.5-Plus",
                    "支持文本、图像和视频输入，纯文本表现媲美Qwen3-Max，速度更快、成本更低"),
             preset("qwen3.5-flash", "Qwen3.5-Flash", "响应速度快，综合表现接近Qwen3.5-Plus，支持内置工具调用"),
             preset("qwen3-max", "Qwen3-Max", "千问系列效果最好的模型，适合复杂、多步骤的任务")}),
        presetProvider("deepseek", "deepseek", "DeepSeek", "ProviderLogoDeepSeek", original,
                       "https://api.deepseek.com/v1", "deepseek-chat",
                       {preset("deepseek-chat", "DeepSeek Chat", "适合通用对话"),
                        preset("deepseek-reasoner", "DeepSeek Reasoner", "适合推理与深度分析")}),
        presetProvider(
            "kimi", "kimi", "Kimi", "ProviderLogoKimi", white, "https://api.moonshot.cn/v1", "kimi-k2.5",
            {preset("kimi-k2.5", "Kimi K2.5", "原生多模态智能模型，支持视觉理解、思考与工具调用，256K上下文"),
             preset("kimi-k2-turbo-preview", "Kimi K2 Turbo", "K2高速版，60-100 Token/s输出速度，256K上下文"),
             preset("kimi-k2-0905-preview", "Kimi K2", "强化编程与工具调用，256K上下文")}),
        presetProvider(
            "minimax_chat", "minimax", "MiniMax", "ProviderLogoMiniMax", ProviderIconStyle::brand(0.94, 0.33, 0.47),
            "https://api.minimaxi.com/v1", "MiniMax-M2.5",
            {preset("MiniMax-M2.5", "MiniMax M2.5", "旗舰模型，编程与Agent能力领先，MoE架构，200K上下文"),
             preset("MiniMax-M2.5-highspeed", "MiniMax M2.5 极速版", "与M2.5效果一致，推理速度更快（~100 TPS）"),
             preset("MiniMax-M2.1", "MiniMax M2.1", "编程增强模型，针对编码与Agent工作流优化")}),
        presetProvider("zhipu", "zhipu", "智谱", "ProviderLogoZhipu", ProviderIconStyle::brand(0.34, 0.47, 0.96),
                       "https://open.bigmodel.cn/api/paas/v4", "glm-5",
                       {preset("glm-5", "GLM 5", "旗舰基座模型，面向Coding与Agent，744B参数"),
                        preset("glm-5-turbo", "GLM 5 Turbo", "面向Agent场景深度优化，工具调用与长链任务执行"),
                        preset("glm-4.7", "GLM 4.7", "高智能通用模型，代码生成更稳更完整，MoE架构"),
                        preset("glm-4.7-flash", "GLM 4.7 Flash", "免费混合思考模型，兼具高速推理与高性价比")}),
        presetProvider(
            "hunyuan", "hunyuan", "腾讯混元", "ProviderLogoHunyuan", original,
            "https://api.hunyuan.cloud.tencent.com/v1", "hunyuan-turbos-latest",
            {preset("hunyuan-turbos-latest", "Hunyuan TurboS", "OpenAI 兼容接口示例模型，适合通用生产场景与工具调用"),
             preset("hunyuan-2.0-instruct-20251111", "Tencent HY 2.0 Instruct",
                    "混元 2.0 快思考模型，指令遵循、写作、代码与长文理解更强"),
             preset("hunyuan-2.0-thinking-20251109", "Tencent HY 2.0 Think",
                    "混元 2.0 深度推理模型，适合复杂分析、数学与 Agent 任务")}),
        {QStringLiteral("ollama"), QStringLiteral("ollama"), QStringLiteral("Ollama（本地模型）"), std::nullopt, muted,
         QStringLiteral("http://127.0.0.1:11434"), QString(), ProviderModelMode::customSingle()},
        {QStringLiteral("custom_api"), QStringLiteral("generic"), QStringLiteral("自定义 API"), std::nullopt, muted,
         QString(), QString(), ProviderModelMode::customSingle()},
    };
}

}  // namespace

// Matches on `id`, not `providerKey`, so "custom_api" is found even though its key is "generic".
// Five ids have a symbol: two without a logo ("ollama", "custom_api") and three that also carry a
// logo ("xai", "meta", "hunyuan").
std::optional<QString> ModelProvider::fallbackSymbolName() const {
    if (id == u"xai")
        return QStringLiteral("x.circle");
    if (id == u"meta")
        return QStringLiteral("infinity.circle");
    if (id == u"hunyuan")
        return QStringLiteral("cloud.fill");
    if (id == u"ollama")
        return QStringLiteral("desktopcomputer");
    if (id == u"custom_api")
        return QStringLiteral("gearshape");
    // Every other id, including one not in the built-in table, has no fallback symbol.
    return std::nullopt;
}

// The static is initialised once on first use; C++ makes that initialisation thread-safe. The
// returned reference stays valid for the rest of the program.
const QList<ModelProvider>& ModelProvider::builtInProviders() {
    static const QList<ModelProvider> providers = makeBuiltInProviders();
    return providers;
}
