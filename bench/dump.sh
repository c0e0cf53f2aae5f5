#!/bin/bash
# Prints every row of the nine tables the merge touches, sorted, one line per row, so two
# databases can be compared with diff. Text is shown between brackets so trailing spaces
# count; NULL is shown as a bare dash.
set -euo pipefail
(($# == 1)) || { echo "Uso: dump.sh BANCO.FDB" >&2; exit 2; }

txt() { echo "coalesce('[' || $1 || ']', '-')"; }
int() { echo "coalesce(cast($1 as varchar(12)), '-')"; }

{
    echo "set heading off;"
    echo "select 'FORNECEDOR|' || CODIGO || '|' || $(txt NOME) || '|' || $(txt CNPJ_CNPF) || '|' || $(txt IE_RG) from FORNECEDOR order by CODIGO;"
    for t in COMPRAS ITECOMPRAS PEDCOMPRA ITEPEDCOMPRA FORCOTCOMPRA ITECOTCOMPRA; do
        echo "select '$t|' || ID || '|' || $(int FORNECEDOR) from $t order by ID;"
    done
    echo "select 'ESTOQUE|' || ID || '|' || $(txt FORNECEDOR) from ESTOQUE order by ID;"
    echo "select 'PAGAR|' || ID || '|' || $(int COD_FORNECEDOR) || '|' || $(txt NOM_FORNECEDOR) from PAGAR order by ID;"
} | isql-fb -q -bail -user SYSDBA "$1" | sed -e 's/ *$//' -e '/^$/d'
