-- The merge as one would write it by hand for isql-fb: a few set-based statements in one
-- transaction. Run as: isql-fb -q -bail -user SYSDBA DATABASE -i handwritten-window.sql
--
-- Records that agree on CNPJ_CNPF, NOME and IE_RG (NULL with NULL, trailing spaces ignored)
-- go into the one with the lowest CODIGO. A window over the three columns finds each record's
-- survivor in one pass over FORNECEDOR, with no self-join.

set count on;
set transaction read write isolation level read committed record_version no wait;

merge into COMPRAS t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

merge into ITECOMPRAS t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

merge into PEDCOMPRA t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

merge into ITEPEDCOMPRA t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

merge into FORCOTCOMPRA t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

merge into ITECOTCOMPRA t
using (select CODIGO, SOBREVIVENTE from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.FORNECEDOR = m.CODIGO
when matched then update set t.FORNECEDOR = m.SOBREVIVENTE;

-- Stock names its supplier. Done record by record, every group rewrites the rows holding its
-- name to its survivor's name, largest groups first and then by survivor; where groups share a
-- name, the last of them wins: the smallest group, and of those the highest survivor.
merge into ESTOQUE t
using (select NOME_GRUPO, NOME_SOBREVIVENTE from (
         select g.NOME as NOME_GRUPO, s.NOME as NOME_SOBREVIVENTE,
                row_number() over (partition by g.NOME order by g.N, g.SOBREVIVENTE desc) as ORDEM
         from (select NOME, count(*) as N, min(CODIGO) as SOBREVIVENTE from FORNECEDOR
               group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         join FORNECEDOR s on s.CODIGO = g.SOBREVIVENTE
         where g.NOME is not null) where ORDEM = 1) m
on t.FORNECEDOR = m.NOME_GRUPO
when matched then update set t.FORNECEDOR = m.NOME_SOBREVIVENTE;

-- A payable takes the survivor's code but keeps the name of the record it pointed at.
merge into PAGAR t
using (select CODIGO, NOME, SOBREVIVENTE from (
         select CODIGO, NOME, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.COD_FORNECEDOR = m.CODIGO
when matched then update set t.COD_FORNECEDOR = m.SOBREVIVENTE, t.NOM_FORNECEDOR = m.NOME;

merge into FORNECEDOR t
using (select CODIGO from (
         select CODIGO, min(CODIGO) over (partition by CNPJ_CNPF, NOME, IE_RG) as SOBREVIVENTE
         from FORNECEDOR) where CODIGO <> SOBREVIVENTE) m
on t.CODIGO = m.CODIGO
when matched then delete;

commit;
