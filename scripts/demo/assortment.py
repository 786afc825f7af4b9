#!/usr/bin/env python3
"""Writes the demo assortment as a base mirror file (record-line format,
code page 1251, CR LF): realistic Russian product names, valid EAN-13 codes
and prices, for the emulated scanners of the demo."""
import random
import sys

GOODS = [
    ("Молоко 3,2%", 89.90), ("Кефир 1%", 74.50), ("Хлеб Бородин", 52.00),
    ("Батон нарезн", 45.90), ("Сыр Российск", 649.00), ("Масло слив.", 189.90),
    ("Сметана 20%", 96.40), ("Творог 9%", 128.00), ("Яйцо С1 10шт", 119.90),
    ("Сахар 1кг", 84.00), ("Соль поварен", 22.50), ("Гречка 900г", 109.00),
    ("Рис круглый", 98.70), ("Макароны", 79.90), ("Мука пшенич.", 67.00),
    ("Чай черный", 159.00), ("Кофе молотый", 429.00), ("Печенье овсян", 88.80),
    ("Шоколад мол.", 99.90), ("Конфеты ассор", 389.00), ("Сок яблочный", 119.00),
    ("Вода минерал", 49.90), ("Колбаса вар.", 459.00), ("Сосиски мол.", 312.00),
    ("Курица охл.", 229.90), ("Фарш говяж.", 499.00), ("Сельдь с/с", 259.00),
    ("Картофель", 39.90), ("Морковь", 44.90), ("Лук репчатый", 36.90),
    ("Яблоки", 129.00), ("Бананы", 99.00), ("Апельсины", 149.00),
    ("Огурцы", 179.00), ("Помидоры", 239.00), ("Капуста бел.", 34.90),
    ("Майонез", 94.50), ("Кетчуп", 89.00), ("Горошек зел.", 82.00),
    ("Тушенка гов.", 249.00), ("Шпроты", 169.00), ("Мед цветоч.", 389.00),
]
FIELDS = ["Number", "Name", "Price", "Section", "Code", "TG", "Vesi", "Uchet",
          "TovarType", "GroupCode", "MassOfCont", "WorkingLife", "Name2",
          "ExtInfo", "AlcCode", "Volume", "AlcVolume"]


def ean13(body12: str) -> str:
    total = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(body12))
    return body12 + str((10 - total % 10) % 10)


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    out = sys.argv[2] if len(sys.argv) > 2 else "-"
    rnd = random.Random(2026)
    lines = []
    for n in range(1, count + 1):
        name, price = GOODS[(n - 1) % len(GOODS)]
        if n > len(GOODS):
            price = round(price * rnd.uniform(0.9, 1.2), 2)
        weighed = name in ("Картофель", "Морковь", "Лук репчатый", "Яблоки", "Бананы",
                           "Апельсины", "Огурцы", "Помидоры", "Капуста бел.")
        code = ean13("460%09d" % (7000000 + n * 37))
        values = {
            "Number": str(n), "Name": name, "Price": ("%.2f" % price).replace(".", ","),
            "Section": str(1 + (n - 1) % 4), "Code": code, "TG": "0",
            "Vesi": "True" if weighed else "False", "Uchet": "0",
            "TovarType": "вес" if weighed else "шт", "GroupCode": "0", "MassOfCont": "0",
            "WorkingLife": "0", "Name2": "", "ExtInfo": "", "AlcCode": "",
            "Volume": "0", "AlcVolume": "0",
        }
        lines.append(",".join('"%s=%s"' % (f, values[f]) for f in FIELDS))
    data = ("\r\n".join(lines) + "\r\n").encode("cp1251")
    if out == "-":
        sys.stdout.buffer.write(data)
    else:
        with open(out, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
