// The pack's client mods as shipped in the current pack version, and the search over them.

export const PACK_VERSION = 'alpha.73';

export interface ModRecord {
  id: string;
  name: string;
  version: string;
  category: string;
  description: string;
}

export const CATEGORIES: ReadonlyArray<{ key: string; label: string }> = [
  { key: 'industry', label: 'Промышленность и энергия' },
  { key: 'transport', label: 'Механизмы и техника' },
  { key: 'world', label: 'Магия и исследования' },
  { key: 'design', label: 'Строительство и декор' },
  { key: 'food', label: 'Фермерство и кухня' },
  { key: 'social', label: 'Совместная игра и внешний вид' },
  { key: 'comfort', label: 'Интерфейс и удобство игры' },
  { key: 'graphics', label: 'Графика и производительность' },
  { key: 'deps', label: 'Библиотеки и совместимость' },
];

// category: id | name | version | description
const TABLE = `
# industry
ae2|Applied Energistics 2|19.2.17|Цифровое хранилище предметов и автокрафт.
create|Create|6.0.10|Шестерни, валы и конвейеры для механической автоматизации.
createbigcannons|Create Big Cannons|5.10.2|Крупнокалиберные пушки из деталей Create.
createaddition|Create Crafts & Additions|1.3.3|Электричество и провода для механизмов Create.
create_connected|Create: Connected|1.1.7|Дополнительные блоки передачи и логики для Create.
create_enchantment_industry|Create: Enchantment Industry|2.1.7|Жидкий опыт и зачарование на конвейере.
tfmg|Create: The Factory Must Grow|1.0.2|Нефть, сталь и двигатели внутреннего сгорания.
draconicadditions|Draconic Additions|1.21.1-1.20.0|Дополнительные драконьи устройства и броня.
draconicevolution|Draconic Evolution|3.1.2.604|Энергоядра, драконья броня и реакторы.
extended_industrialization|Extended Industrialization|1.13.7|Новые машины для Modern Industrialization.
mekanism|Mekanism|10.7.15|Машины переработки руды, трубы и энергосети.
mekanismgenerators|Mekanism: Generators|10.7.15|Солнечные, ветровые и термоядерные генераторы.
modern_industrialization|Modern Industrialization|2.3.6|Многоблочные заводы и цепочки производства.
hbm_ntm|NTM: Decentralized Edition|1.0.4|Ядерная техника, химия и тяжёлая промышленность.
packagedauto|PackagedAuto|1.21.1-3.0.2.4|Автокрафт пакетами для сложных рецептов.
packageddraconic|PackagedDraconic|1.21.1-3.0.0.5|Пакетный автокрафт драконьих рецептов.
pneumaticcraft|PneumaticCraft: Repressurized|8.2.13|Сжатый воздух, дроны и программируемые машины.
storagedrawers|Storage Drawers|13.9.1|Ящики для больших запасов одного предмета.
sfm|Super Factory Manager (SFM)|4.22.0|Программируемая логистика между хранилищами.
# transport
aeronautics|Create Aeronautics|1.0.1|Дирижабли и летающие конструкции на Create.
railways|Create: Steam 'n' Rails 1.21.1|1.7.2|Поезда, паровозы и новые рельсы для Create.
# world
advancednetherite|Advanced Netherite|2.2.1|Улучшенные незеритовые инструменты и броня.
ars_nouveau|Ars Nouveau|5.10.3|Магия заклинаний, глифы и ритуалы.
explorerscompass|Explorer's Compass|1.21.1-3.0.3|Компас, указывающий на постройки мира.
lootr|Lootr|1.11.35.111|Отдельная добыча сундуков для каждого игрока.
naturescompass|Nature's Compass|1.21.1-2.2.7|Компас, указывающий на нужный биом.
tidal_towns|Tidal Towns|1.3.6|Прибрежные и морские деревни.
t_and_t|Towns and Towers|1.13.6|Новые деревни, башни и аванпосты.
# design
amendments|Amendments|1.2.19|Мелкие улучшения ванильных блоков.
another_furniture|Another Furniture|4.0.0|Стулья, столы и полки в ванильном стиле.
bibliocraft|Bibliocraft Legacy|1.6.1|Книжные полки, стойки и мебель для библиотек.
buildinggadgets2|Building Gadgets 2|1.3.9|Инструменты для быстрого строительства.
chipped|Chipped|4.0.2|Сотни вариантов декоративных блоков.
createdeco|Create Deco|2.0.3|Декоративные металлические блоки в стиле Create.
copycats|Create: Copycats+|3.0.2|Блоки-хамелеоны любой формы.
diagonalwalls|Diagonal Walls|21.1.1|Стены, соединяющиеся по диагонали.
diagonalwindows|Diagonal Windows|21.1.1|Стёкла и решётки по диагонали.
framedblocks|FramedBlocks|10.3.1|Каркасные блоки, принимающие вид других блоков.
handcrafted|Handcrafted|4.0.3|Уютная мебель и предметы интерьера.
mcwdoors|Macaw's Doors|1.1.2|Десятки новых дверей.
mcwfurnitures|Macaw's Furniture|3.3.0|Шкафы, кровати и кухонная мебель.
mcwlights|Macaw's Lights and Lamps|1.1.2|Лампы, фонари и люстры.
mcwroofs|Macaw's Roofs|2.3.1|Крыши разных форм и материалов.
mcwwindows|Macaw's Windows|2.3.2|Окна, ставни и занавески.
rechiseled|Rechiseled|1.1.6|Резные варианты строительных блоков.
rechiseledcreate|Rechiseled: Create|1.0.2|Резьба блоков механизмами Create.
supplementaries|Supplementaries|3.1.13|Фонари, таблички, банки и множество мелочей.
# food
brewery|[Let's Do] Brewery|2.1.2|Пивоварня и напитки.
candlelight|[Let's Do] Candlelight|2.0.5|Ужины при свечах и ресторанная мебель.
farm_and_charm|[Let's Do] Farm & Charm|1.0.6|Фермерские культуры, животные и инструменты.
sliceanddice|Create Slice & Dice|4.1.3|Автоматическая нарезка и готовка на Create.
createwinery|Create: Winery|1.1.2|Виноделие с механизмами Create.
farmersdelight|Farmer's Delight|1.2.7|Кухня, плита и сотни блюд.
farmersknives|Farmer's Knives|1.3.0|Ножи из разных материалов для кухни.
realisticbees|Realistic Bees|4.2|Более естественное поведение пчёл.
# social
skinlayers3d|3d-Skin-Layers|1.11.4|Объёмный внешний слой скина игрока.
couplesmod|Couples Mod|1.0.4|Объятия и совместные анимации.
cpm|Customizable Player Models|0.6.21a|Собственные модели персонажа.
embrace|Embrace|1.0.2|Дружеские жесты между игроками.
emotecraft|Emotecraft|2.5.5|Эмоции и танцы персонажа.
exposure|Exposure|1.9.2|Фотоаппараты, плёнка и печать снимков.
lightmanscurrency|Lightman's Currency|2.2.5.1|Монеты, торговые автоматы и банк.
notenoughanimations|NotEnoughAnimations|1.10.1|Новые анимации от третьего лица.
openpartiesandclaims|Open Parties and Claims|0.24.0|Группы игроков и защита территорий.
patpat|PatPat|1.1.0|Погладь питомца или друга.
voicechat|Simple Voice Chat|1.21.1-2.6.22|Голосовой чат рядом с игроками и голосовые группы.
sitlay|Sit and Lay|1.3.0|Команды поз: сесть, лечь, ползти.
wildfire_gender|Wildfire's Female Gender Mod|4.3.3|Настройка модели персонажа.
# comfort
bakery|[Let's Do] Bakery|2.0.5|Пекарня, хлеб и торты.
beachparty|[Let's Do] Beachparty|2.0.4|Пляжный отдых и коктейли.
doapi|[Let's Do] Foundation|1.3.0|Общая основа модов серии Let's Do.
herbalbrews|[Let's Do] HerbalBrews|1.0.12|Травяные чаи и кофе.
meadow|[Let's Do] Meadow|1.4.2|Альпийские луга, сыроварня и пастбища.
accelerateddecay|Accelerated Decay|1.0.2|Листва быстро опадает после вырубки.
advancementplaques|Advancement Plaques|1.6.8|Красивые таблички достижений.
aestheticshelving|Aesthetic Shelving|1.0.6|Полки для выставки предметов.
alcocraftplus|AlcoCraft+|2.1.5|Напитки и таверна.
animal_feeding_trough|Animal Feeding Trough|1.1.0|Кормушки для животных.
appleskin|AppleSkin|3.0.6|Сытость и насыщение в интерфейсе.
armorstatues|Armor Statues|21.1.0|Позы и настройка стоек для брони.
bettercliming|Better Climbing|2.0.0|Удобное лазание по лестницам и лозам.
bookpaste|BookPaste|1.0.5|Вставка текста в книги из буфера обмена.
bookshelf|Bookshelf|21.1.50|Библиотека общих функций модов.
caelus|Caelus API|7.0.1|Поддержка элитр в слотах снаряжения.
camerapture|Camerapture|1.9.1|Камера и фотографии в игре.
carrascon|Carrascon Lib|1.0.3|Библиотека для модов Carrascon.
chat_heads|Chat Heads|0.13.9|Головы игроков рядом с сообщениями чата.
chefsdelight|Chefs Delight|1.0.5|Повара-жители для Farmer's Delight.
clumps|Clumps|19.0.0.1|Сфера опыта объединяется в сгустки.
coloredwater|Colored Water|2.0.1|Окрашенная вода в котлах.
comforts|Comforts|9.0.3|Спальные мешки и гамаки.
configurable|Configurable|3.0.1|Настройка игровых правил в меню.
controlling|Controlling|19.0.4|Поиск по назначению клавиш.
corgilib|CorgiLib|5.0.0.5|Общий код модов CorgiTaco.
coroutil|CoroUtil|1.3.7|Вспомогательная библиотека Corosus.
craftingtweaks|Crafting Tweaks|21.1.5|Поворот и очистка сетки крафта.
cratedelight|Crate Delight|24.11.5|Ящики для урожая.
craterlib|CraterLib|2.1.2|Общая библиотека модов Hypherion.
ccterminals|Create Contraption Terminals|1.2.1|Доступ к хранилищам движущихся конструкций.
cristellib|Cristel Lib|1.2.8|Библиотека структур для модов Cristel.
darkpaintings|DarkPaintings|21.1.1|Картины в тёмном стиле.
dataanchor|Data Anchor|1.0.3|Синхронизация данных модов.
deimos|Deimos|2.2|Общие конфигурации и сеть.
easymagic|Easy Magic|21.1.1|Стол зачарований сохраняет предметы.
elytraslot|Elytra Slot|9.0.2|Отдельный слот для элитр.
enchdesc|EnchantmentDescriptions|21.1.7|Описания зачарований в подсказках.
soundmuffler|Extreme Sound Muffler|3.48|Приглушение надоедливых звуков.
fairylights|Fairy Lights|9.0.1|Гирлянды и фонарики.
fetzisasiandeco|Fetzi's Asian Decoration|1.6.1|Азиатский декор и мебель.
flowertweaks|Flower Tweaks|1.0.3|Цветы на траве без лишних деталей.
heracles|Heracles|1.1.13|Квесты и задания.
iceberg|Iceberg|1.2.9|Библиотека подсказок и рендера.
immersive_furniture|Immersive Furniture|0.1.9|Мебель из редактора прямо в игре.
inventoryprofilesnext|Inventory Profiles Next|2.1.0|Сортировка инвентаря и профили снаряжения.
jade|Jade|15.9.4|Подсказка о блоке или существе под прицелом.
jamlib|JamLib|1.3.2|Библиотека модов JamCoreModding.
justenoughbreeding|Just Enough Breeding|1.5.0|Способы разведения животных в JEI.
jei|Just Enough Items|19.64.0.455|Каталог предметов, рецептов и способов их применения.
jep|Just Enough Professions (JEP)|4.0.3|Профессии жителей в JEI.
justhammers|Just Hammers|2.0.3|Молоты для добычи площадью 3×3.
kiwi|Kiwi Library|15.1.4|Библиотека модов Snownee.
logbegone|Log Begone|1.0.11|Меньше лишних строк в журнале игры.
mcwholidays|Macaw's Holidays|1.1.5|Праздничные украшения.
mcwpaintings|Macaw's Paintings|1.0.5|Новые картины.
mcwpaths|Macaw's Paths and Pavings|1.1.0|Тропинки и мостовые.
mcpitanlib|MCPitanLib|3.3.3|Библиотека модов PTOM76.
melody|Melody|1.0.10|Плавная смена фоновой музыки.
mmmmmmmmmmmm|MmmMmmMmmMmm|1.21.1-1.6.2|Манекены для проверки урона.
mavapi|More Axolotl Variants API|1.2.1|Основа для новых видов аксолотлей.
mavm|More Axolotl Variants Mod|1.2.0|Новые окраски аксолотлей.
mousetweaks|Mouse Tweaks|2.26.1|Удобное перетаскивание предметов мышью.
necronomicon|Necronomicon|1.6.0|Библиотека модов Elenai.
nerb|Not Enough Recipe Book|0.4.2|Книга рецептов без лишних задержек.
oceansdelight|Ocean's Delight|1.0.3|Морские блюда для Farmer's Delight.
octolib|OctoLib|0.5.0.1|Библиотека модов Octo Studios.
owo|oωo|0.12.15|Библиотека интерфейсов и конфигураций.
pehkui|Pehkui|3.8.3|Изменение размеров существ.
perfectplushies|Perfect Plushies|2.0.6|Мягкие игрушки для декора.
playerinteraction|Player Interaction|1.0.2|Взаимодействие игроков друг с другом.
polymorph|Polymorph|1.1.0|Выбор результата при совпадении рецептов.
pricklemc|PrickleMC|21.1.6|Формат конфигураций модов Darkhax.
puzzleslib|Puzzles Lib|21.1.38|Общая библиотека модов Fuzs.
rebind_narrator|Rebind Narrator|21.1.0|Переназначение клавиши экранного диктора.
rhino|Rhino|2101.2.7|Движок JavaScript для скриптов.
screenshot_viewer|Screenshot Viewer|1.3.2|Просмотр скриншотов в игре.
scribble|Scribble|2.0.1|Редактор книг с форматированием.
shulkerboxtooltip|ShulkerBoxTooltip|5.2.6|Содержимое шалкеров в подсказке.
signcopy|SignCopy|1.0.4|Копирование текста табличек.
simplehats|SimpleHats|0.4.0|Коллекционные шляпы.
sit|Sit|1.21.1-1.3.5|Сесть на ступеньки и плиты.
sootychimneys|Sooty Chimneys|1.3.2|Дымящие печные трубы.
stackrefill|Stack Refill|5.5|Автоматическое пополнение стопки в руке.
storagelabels|Storage Labels|1.0.2|Подписи для сундуков и ящиков.
suppsquared|Supplementaries Squared|1.4.4|Дополнения к Supplementaries.
toms_storage|Tom's Simple Storage Mod|2.1.2|Терминал для сети сундуков.
trashcans|Trash Cans|1.0.18|Мусорные баки для предметов, жидкостей и энергии.
trashslot|TrashSlot|21.1.4|Слот для удаления предметов в инвентаре.
travelerstitles|Traveler's Titles|5.1.2|Названия биомов при входе.
twigs|Twigs|1.21.1-4.0.0|Ветки, камешки и мелкий декор.
universalbonemeal|Universal Bone Meal|3.0.0|Костная мука ускоряет рост любых растений.
universal_sawmill|Universal Sawmill|1.7.2|Лесопилка для разделки древесины.
xaerominimap|Xaero's Minimap|25.2.10|Мини-карта с путевыми точками.
xaeroworldmap|Xaero's World Map|1.39.12|Полная карта мира.
yet_another_config_lib_v3|YetAnotherConfigLib|3.6.6|Библиотека экранов настроек.
graveyard|You're in Grave Danger|2.0.0-beta.2|Могила хранит вещи после смерти.
# graphics
chunky|Chunky|1.4.23|Предварительная генерация мира.
colorwheel|Colorwheel|1.2.1|Совместимость шейдеров с модами.
distanthorizons|Distant Horizons|3.3.3|Показывает далёкий ландшафт за обычной дальностью прорисовки.
entityculling|EntityCulling|1.7.4|Не рисует скрытых существ и блоки.
ferritecore|Ferrite Core|7.0.2|Снижает расход памяти.
immediatelyfast|ImmediatelyFast|1.3.4|Ускоряет отрисовку интерфейса и текста.
iris|Iris|1.8.8|Поддержка шейдеров.
lambdynlights|LambDynamicLights|4.0.1|Динамический свет от факелов в руке.
lithium|Lithium|0.15.1|Оптимизация игровой логики и физики.
modernfix|ModernFix|5.24.1|Быстрый запуск и меньше памяти.
sodium|Sodium|0.6.13|Быстрая отрисовка мира.
spark|spark|1.10.124|Профилировщик производительности.
subtle_effects|Subtle Effects|1.9.3|Частицы и мелкие эффекты окружения.
# deps
architectury|Architectury|13.0.8|API для кроссплатформенных модов.
athena|Athena|4.0.1|Соединённые текстуры блоков.
azurecortex|AzureCortex|1.0.0|Основа поведения существ AzureLib.
azurelib|AzureLib|3.0.18|Анимации моделей.
balm|Balm|21.0.46|Общая основа модов BlayTheNinth.
brandon_core|Brandon's Core|3.2.1.302|Библиотека модов Brandon3055.
cloth_config|Cloth Config v15 API|15.0.140|Экраны настроек модов.
codechickenlib|CodeChicken Lib|4.6.1.513|Рендер и сеть для модов CodeChicken.
collective|Collective|8.3|Общий код модов Serilum.
common_networking|Common Networking|1.0.18|Сеть для кроссплатформенных модов.
create_dragons_plus|Create: Dragons Plus|1.7.0|Общий код дополнений Create.
creativecore|CreativeCore|2.12.32|Библиотека модов CreativeMD.
curios|Curios API|9.5.1|Слоты аксессуаров.
dep_render_patcher|Draconic Evolution Render Patcher|1.0.1|Исправляет рендер Draconic Evolution с шейдерами.
fusion|Fusion|1.2.7|Соединённые текстуры и модели.
fzzy_config|Fzzy Config|0.7.2|Конфигурации модов.
geckolib|GeckoLib 4|4.7.5|Анимации моделей существ и предметов.
guideme|GuideME|21.1.14|Игровые руководства модов.
konkrete|Konkrete|1.9.9|Библиотека модов Keksuccino.
kotlinforforge|Kotlin for Forge|5.9.0|Поддержка модов на Kotlin.
libipn|libIPN|6.5.0|Библиотека Inventory Profiles Next.
mezz_config|Mezz Config|1.0.4|Конфигурации модов mezz.
midnightlib|MidnightLib|1.7.3|Лёгкая библиотека настроек.
moddernamelib|ModderNameLib|1.0.2|Общий код нескольких модов.
moonlight|Moonlight Lib|2.17.3|Библиотека модов MehVahdJukaar.
patchouli|Patchouli|1.21.1-92|Игровые книги-справочники.
playeranimator|Player Animation Library|2.0.1|Анимации персонажа.
resourcefullib|Resourceful Lib|3.0.12|Библиотека Team Resourceful.
resourcefulconfig|Resourcefulconfig|3.0.9|Конфигурации Team Resourceful.
ritchiesprojectilelib|Ritchie's Projectile Library|2.1.0|Снаряды и загрузка чанков для артиллерии.
sable|Sable|1.0.3|Физика конструкций Create Aeronautics.
searchables|Searchables|1.0.2|Поиск в списках настроек.
smartbrainlib|SmartBrainLib|1.16.10|Поведение существ.
supermartijn642configlib|SuperMartijn642's Config Library|1.1.8|Конфигурации модов SuperMartijn642.
supermartijn642corelib|SuperMartijn642's Core Lib|1.1.18|Общий код модов SuperMartijn642.
tesseract_api|Tesseract API|1.0.35|Энергия и жидкости для технических модов.
yungsapi|YUNG's API|5.1.4|Общий код модов YUNG.
`;

export const MODS: ModRecord[] = (() => {
  const rows: ModRecord[] = [];
  let category = '';
  for (const line of TABLE.split('\n')) {
    if (!line.trim()) continue;
    if (line.startsWith('# ')) {
      category = line.slice(2).trim();
      continue;
    }
    const [id, name, version, description] = line.split('|');
    rows.push({ id, name, version, category, description });
  }
  return rows;
})();

/** Russian lower case, ё as е, every run of non-letters and non-digits as one space. */
export function normalise(text: string): string {
  return text
    .toLocaleLowerCase('ru-RU')
    .replace(/ё/g, 'е')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

const categoryLabel = new Map(CATEGORIES.map((c) => [c.key, c.label]));

export interface IndexedMod extends ModRecord {
  search: string;
}

export function indexMods(records: ModRecord[]): IndexedMod[] {
  return records.map((r) => ({
    ...r,
    search: normalise([r.id, r.name, r.version, r.description, categoryLabel.get(r.category) ?? ''].join(' ')),
  }));
}

export function filterMods(records: IndexedMod[], query: string, category: string): IndexedMod[] {
  const words = normalise(query).split(' ').filter((w) => w !== '');
  return records.filter((r) => (!category || r.category === category) && words.every((w) => r.search.includes(w)));
}

export function modStatusLine(shown: number, total: number): string {
  if (shown === 0) return 'Ничего не найдено. Попробуй другой запрос или выбери все категории.';
  if (shown === total) return `Всего в сборке ${total}`;
  return `Показано ${shown} из ${total}`;
}
